#include "deps.h"

#include <dirent.h>

#include <memory>
#include <string>

#include "process.h"

namespace zunk {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether a name in dir matches the pattern prefix + "*". A library name has
// no character that a pattern treats specially, so that is a prefix test;
// and as the name starts with "lib", the rule that "*" never matches a
// leading "." cannot apply either.
bool dirHasNameStartingWith(std::string_view dir, std::string_view prefix) {
  std::unique_ptr<DIR, CloseDir> listing(::opendir(std::string(dir).c_str()));
  if (!listing) return false;  // absent or unreadable: no match
  while (const dirent* entry = ::readdir(listing.get())) {
    if (std::string_view(entry->d_name).starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::vector<Dep> checkDeps(std::string_view searchPath) {
  std::vector<Dep> missing;
  for (const Dep& d : requiredDeps) {
    if (!depPresent(d, searchPath)) missing.push_back(d);
  }
  return missing;
}

bool depPresent(const Dep& d, std::string_view searchPath) {
  if (lookPath("pkg-config", searchPath) &&
      runTool({"pkg-config", "--exists", std::string(d.pkgConfig)}, {}, searchPath)) {
    return true;
  }
  // A library installed without its development files has no pkg-config
  // module, but the linker cache lists it as libgtk-3.so.0 and the like.
  Result<std::string> cache = runToolCapture({"ldconfig", "-p"}, searchPath);
  if (cache && cache->find(d.soName) != std::string::npos) return true;
  return probeLib(d.soName);
}

bool probeLib(std::string_view name, std::span<const std::string_view> dirs) {
  // name + "*": the "*" stands for any version suffix, or even a backup
  // copy's.
  for (std::string_view dir : dirs) {
    if (dirHasNameStartingWith(dir, name)) return true;
  }
  return false;
}

}  // namespace zunk
