#include "deps.h"

#include <dirent.h>
#include <fnmatch.h>

#include <memory>
#include <string>

#include "process.h"

namespace zunk {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool dirHasMatch(std::string_view dir, const std::string& pattern) {
  std::unique_ptr<DIR, CloseDir> listing(::opendir(std::string(dir).c_str()));
  if (!listing) return false;  // absent or unreadable: no match
  while (const dirent* entry = ::readdir(listing.get())) {
    if (::fnmatch(pattern.c_str(), entry->d_name, FNM_PERIOD) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<dep> checkDeps(std::string_view searchPath) {
  std::vector<dep> missing;
  for (const dep& d : requiredDeps) {
    if (!depPresent(d, searchPath)) missing.push_back(d);
  }
  return missing;
}

bool depPresent(const dep& d, std::string_view searchPath) {
  if (lookPath("pkg-config", searchPath) &&
      runTool({"pkg-config", "--exists", std::string(d.PkgConfig)}, {}, searchPath)) {
    return true;
  }
  // A library installed without its development files has no pkg-config
  // module, but the linker cache lists it as libgtk-3.so.0 and the like.
  Result<std::string> cache = runToolCapture({"ldconfig", "-p"}, searchPath);
  if (cache && cache->find(d.SoName) != std::string::npos) return true;
  return probeLib(d.SoName);
}

bool probeLib(std::string_view name, std::span<const std::string_view> dirs) {
  // "*" stands for any version suffix, or even a backup copy's.
  const std::string pattern = std::string(name) + "*";
  for (std::string_view dir : dirs) {
    if (dirHasMatch(dir, pattern)) return true;
  }
  return false;
}

}  // namespace zunk
