// Where root takes programs from. PATH as root inherited it may name
// directories that someone else can fill: `su` without `-` keeps the
// caller's PATH, ~/.local/bin and all, and an empty entry stands for
// wherever we were started. As root, every program we start, and every
// program those start in turn, comes only from directories that nobody but
// root can change.
#pragma once

#include <string>
#include <string_view>

namespace zunk {

// The directories root's programs usually come from, as login(1) sets
// them for root.
inline constexpr std::string_view kStandardSearchPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The entries of searchPath, in its order, whose directories root may take
// programs from (checkProgramDir): absolute, there, and reached by the walk
// from "/" through root's directories alone. Every other entry is dropped
// without a word. When none is left, the same of standard. Joined with ":".
std::string rootSearchPath(std::string_view searchPath,
                           std::string_view standard = kStandardSearchPath);

}  // namespace zunk
