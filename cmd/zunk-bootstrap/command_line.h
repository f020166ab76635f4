// Choosing the mode from the command line.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace zunk {

// The target of extraction mode: "--extract PATH" as the first two
// arguments (later ones ignored). Anything else means install mode.
std::optional<std::string> extractionTarget(std::span<const char* const> argv);

}  // namespace zunk
