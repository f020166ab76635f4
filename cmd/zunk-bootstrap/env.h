// The environment variables the installer reads, HOME, PATH,
// XDG_CONFIG_HOME, XDG_DATA_HOME and LD_LIBRARY_PATH: read once, when it
// starts, and passed down from there as values. Its children get the
// environment as it is, but for PATH, which is the search path they were
// found through (as root, only directories nobody else can change:
// search_path.h), and xdg-mime is told where the configuration directory
// was found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zunk {

struct Environment {
  std::string home;        // HOME; "" when it is unset or empty
  std::string searchPath;  // PATH; "" when it is unset, which lists no directories
  std::string configHome;  // XDG_CONFIG_HOME; "" when it is unset or empty
  std::string dataHome;    // XDG_DATA_HOME; "" when it is unset or empty
  // LD_LIBRARY_PATH, where the loader may find zunk's libraries when it is
  // started from here; "" when it is unset or empty.
  std::string libraryPath;
};

Environment readEnvironment();

// The entries of a PATH value, split at every ":"; empty ones stay, as
// empty texts. An empty value has no entries.
std::vector<std::string_view> searchPathEntries(std::string_view searchPath);

}  // namespace zunk
