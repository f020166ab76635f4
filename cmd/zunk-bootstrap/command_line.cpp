/*
 * Picks extraction mode only when argv[1] is exactly "--extract" and a path follows.
 */
#include "command_line.h"

#include <string_view>

namespace zunk {

std::optional<std::string> extractionTarget(std::span<const char* const> argv) {
  if (argv.size() >= 3 && std::string_view(argv[1]) == "--extract") return std::string(argv[2]);
  return std::nullopt;
}

}  // namespace zunk
