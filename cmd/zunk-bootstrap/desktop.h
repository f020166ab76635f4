// Desktop integration: the menu entry, the icon and the zunk: URL handler.
// None of it stops an install; what could not be written is reported back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "install_dirs.h"

namespace zunk {

struct DesktopOutcome {
  std::optional<Error> entryFailure;    // why zunk.desktop could not be written
  std::optional<Error> iconFailure;     // why the icon could not be
  std::optional<Error> handlerFailure;  // why zunk could not be made the handler of its links
  bool inMenu = false;                  // a zunk.desktop is there: this one, or an earlier one
};

// Writes zunk.desktop in the data directory's applications and the icon in
// its hicolor theme, makes the entry the handler of zunk: links in the
// configuration directory's mimeapps.list (unless that directory is not
// known or cannot be made, or the file is not one xdg-mime may rewrite, or
// xdg-mime fails: then handlerFailure says where to add the line by hand;
// a mimeapps.list that was there keeps its mode) and refreshes the menu's
// database and an icon cache that is already there. A path the system
// cannot take whole is a failure of its step; a program or icon path that
// is not UTF-8, which no menu would read in an entry, leaves out the entry
// and the icon. Every directory is walked to as dir_walk.h says, with
// root's rules as root. The host's tools are looked up in searchPath; their
// absence is nobody's concern, and only xdg-mime's failure is reported.
DesktopOutcome installDesktopEntry(const std::string& exePath, const InstallDirs& dirs,
                                   std::string_view searchPath);

// The text of zunk.desktop for the installed executable and its icon.
std::string bootstrapDesktopEntry(std::string_view exePath, std::string_view iconPath);

// The executable's path as the program of an Exec line: as it is when it has
// no reserved character, quoted and escaped when it has, "%" doubled either
// way (Desktop Entry Specification, "The Exec key").
std::string desktopEscape(std::string_view path);

}  // namespace zunk
