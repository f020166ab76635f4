#include "env.h"

#include <cstdlib>

namespace zunk {

Result<std::string> homeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("$HOME is not defined");
  return std::string(home);
}

std::string searchPathVariable() {
  const char* path = std::getenv("PATH");
  return path == nullptr ? std::string() : std::string(path);
}

std::vector<std::string_view> searchPathEntries(std::string_view searchPath) {
  std::vector<std::string_view> entries;
  if (searchPath.empty()) return entries;
  for (size_t pos = 0;;) {
    size_t end = searchPath.find(':', pos);
    if (end == std::string_view::npos) {
      entries.push_back(searchPath.substr(pos));
      return entries;
    }
    entries.push_back(searchPath.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace zunk
