/*
 * Reads the installer's environment variables once into an Environment, and splits PATH-style
 * values at every colon into views of the given text.
 */
#include "env.h"

#include <cstdlib>

namespace zunk {
namespace {

// An unset variable and one set to nothing both read as an empty string.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

Environment readEnvironment() {
  return Environment{variable("HOME"), variable("PATH"), variable("XDG_CONFIG_HOME"),
                     variable("XDG_DATA_HOME"), variable("LD_LIBRARY_PATH")};
}

// For example, "a::b:" gives "a", "", "b" and "". The views point into searchPath, so that text
// must outlive them.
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
