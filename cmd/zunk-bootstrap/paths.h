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

// A path cut at its last "/" and left as written, for the system to resolve:
// "a/link/../b" gives "a/link/.." and "b", so that the file lands where the
// kernel says rather than where the text suggests. A trailing "/" stays on
// the name; a path without "/" lies in ".".
struct PathParts {
  std::string dir;
  std::string name;
};
PathParts splitPath(std::string_view path);

}  // namespace zunk
