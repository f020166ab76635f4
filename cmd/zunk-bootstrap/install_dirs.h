// Where install mode writes: the bin directory below the home, the menu
// entry's and the icon's directories below the data directory, and the
// configuration directory whose mimeapps.list names the handler of zunk:
// links. As root, it writes there only when nobody else could have a hand in
// them (dir_walk.h).
#pragma once

#include <string>
#include <string_view>

#include "env.h"
#include "error.h"

namespace zunk {

// Below the home directory.
inline constexpr std::string_view kBinDir = ".local/bin";
inline constexpr std::string_view kDefaultDataDir = ".local/share";
// Below the data directory.
inline constexpr std::string_view kApplicationsDir = "applications";
inline constexpr std::string_view kIconThemeDir = "icons/hicolor";
// Below the icon theme's directory.
inline constexpr std::string_view kIconSizeDir = "256x256/apps";

struct InstallDirs {
  std::string home;  // cleaned
  // Where the menu looks for entries and icons, cleaned.
  std::string dataDir;
  // The directory whose mimeapps.list makes zunk the handler of its links,
  // as given (a ".." after a link leads where the kernel takes it), or why
  // it is not known.
  Result<std::string> configDir;
  // Root's run (privilege.h): every directory is walked to with root's rules.
  bool asRoot = false;
};

// The directories from the environment. The home directory is HOME:
// "find home directory: " and the cause when it is unset or empty, or not an
// absolute path (every path we write and show, and the menu entry's Exec
// line, would then depend on where we were started), or when the program's
// path below it would not be shorter than PATH_MAX. The data directory is
// XDG_DATA_HOME when it is an absolute path, home/.local/share otherwise:
// desktops ignore a relative one, as the XDG Base Directory Specification
// says. The configuration directory is XDG_CONFIG_HOME when it is an
// absolute path, home/.config when it is unset or empty; xdg-mime takes a
// relative one as relative to wherever it runs, so then nobody can say where
// it would write: "$XDG_CONFIG_HOME is not an absolute path: " and the
// value.
//
// Before anything is asked, run or written, every directory install mode
// will write in is walked to from "/" without making anything, and the first
// one that we must not write in (dir_walk.h: as root (asRoot, privilege.h),
// one that someone else has a hand in; for anyone, one reached through a
// link in /proc) stops the run: "find home directory: ", "find data
// directory: " or "find configuration directory: " and why. As root, so does
// a ".." in HOME, XDG_DATA_HOME or XDG_CONFIG_HOME, which the kernel takes
// through whatever link comes before it, unlike the text.
Result<InstallDirs> findInstallDirs(const Environment& env, bool asRoot);

}  // namespace zunk
