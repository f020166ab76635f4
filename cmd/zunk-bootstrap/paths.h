// Lexical path handling: every path we show the user goes through cleanPath.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zunk {

// Repeated "/" collapsed, "." dropped, "x/.." removed, no trailing "/";
// "" becomes ".".
std::string cleanPath(std::string_view path);
// The components joined with "/" and cleaned; empty components are skipped.
std::string joinPath(std::initializer_list<std::string_view> parts);
// Everything before the last element, cleaned ("." when there is none).
std::string dirName(std::string_view path);

}  // namespace zunk
