// Lexical path handling: every path we show the user goes through cleanPath.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "error.h"

namespace zunk {

// Repeated "/" collapsed, "." dropped, "x/.." removed, no trailing "/";
// "" becomes ".".
std::string cleanPath(std::string_view path);
// The components joined with "/" and cleaned; empty components are skipped.
std::string joinPath(std::initializer_list<std::string_view> parts);
// Whether the system can take path whole (it is shorter than PATH_MAX, which
// counts the terminating NUL), as a program that is given it must: if not,
// what (say, "the icon's path") "would be N bytes long, and the system takes
// paths of at most M".
Result<> fitsPathMax(std::string_view path, std::string_view what);

// Whether text is valid UTF-8: no stray or missing continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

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
