// Where install mode writes: the home directory and the configuration
// directory, as the environment gives them, and the directories below the
// home that it fills. As root, it writes there only when nobody else could
// have had a hand in them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "error.h"

namespace zunk {

// Below the home directory.
inline constexpr std::string_view kBinDir = ".local/bin";
inline constexpr std::string_view kApplicationsDir = ".local/share/applications";
inline constexpr std::string_view kIconThemeDir = ".local/share/icons/hicolor";
inline constexpr std::string_view kIconDir = ".local/share/icons/hicolor/256x256/apps";
// Every directory install mode writes in, with those on the way to it.
inline constexpr std::array<std::string_view, 3> kWrittenDirs{kBinDir, kApplicationsDir, kIconDir};

// The home directory the installation goes to, from HOME as it was given:
// "find home directory: " and the cause when it is unset or empty, or not an
// absolute path (every path we write and show, and the menu entry's Exec
// line, would then depend on where we were started).
Result<std::string> findHomeDir(std::string_view home);

// The directory whose mimeapps.list makes zunk the handler of its links:
// XDG_CONFIG_HOME when it is an absolute path, home/.config when it is
// unset or empty. xdg-mime takes a relative one as relative to wherever it
// runs, so then nobody can say where it would write: "$XDG_CONFIG_HOME is
// not an absolute path: " and the value.
Result<std::string> findConfigDir(std::string_view configHome, const std::string& home);

// For root only (anyone else's own directories are their own business):
// every directory install mode will write in or make something in, from the
// home directory down to the deepest one that exists on each path of
// kWrittenDirs, and the same for the configuration directory when it is
// known, must belong to root and be closed to group and others, resolved as
// the kernel resolves them. Otherwise someone else could have put a link
// there, and root would write where they chose, or leave them a program to
// rewrite. "find home directory: " or "find configuration directory: ",
// the first directory that fails and why.
Result<> checkOnlyRootHasAHand(const std::string& home, const Result<std::string>& configDir);

}  // namespace zunk
