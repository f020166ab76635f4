// What the application needs of the system to start, as the build read it
// from the application's ELF file: the dynamic loader that runs it, the
// libraries it is linked with, where it asks the loader to look for them,
// and the versions it needs from each. The build generates the installer's
// own table beside its payload (check-inputs needs).
#pragma once

#include <span>
#include <string_view>

namespace zunk {

struct LibraryNeed {
  std::string_view name;                       // as DT_NEEDED says
  std::span<const std::string_view> versions;  // from its version needs
};

struct AppNeeds {
  std::string_view loader;  // PT_INTERP; "" for a static program
  std::span<const LibraryNeed> libraries;
  bool hasRunPath = false;
  std::string_view runPath;  // DT_RUNPATH, as written
  bool hasRpath = false;
  std::string_view rpath;  // DT_RPATH, as written
  // DF_1_NODEFLIB: neither the cache nor the default directories.
  bool noDefaultLib = false;
};

// The table of the application this installer carries.
const AppNeeds& appNeeds();

}  // namespace zunk
