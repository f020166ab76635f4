// Desktop integration: the menu entry, the icon and the zunk: URL handler.
// All of it is best effort: nothing here is reported or stops an install.
#pragma once

#include <string>
#include <string_view>

namespace zunk {

// Writes ~/.local/share/applications/zunk.desktop and the hicolor icon,
// makes the entry the handler of zunk: links and refreshes the caches.
// Without a home directory it does nothing.
void installDesktopEntry(const std::string& exePath);

// The text of zunk.desktop for the installed executable and its icon.
std::string bootstrapDesktopEntry(std::string_view exePath, std::string_view iconPath);

// The executable's path as the program of an Exec line: as it is when it has
// no reserved character, quoted and escaped when it has, "%" doubled either
// way (Desktop Entry Specification, "The Exec key").
std::string desktopEscape(std::string_view path);

// A value of the file's string type: backslash, line feed, tab and carriage
// return written as escapes, so any text stays one value on one line.
std::string escapeStringValue(std::string_view text);

void refreshDesktopDatabase(const std::string& dir);
void registerZunkSchemeDefault();
void refreshIconCache(const std::string& dir);

}  // namespace zunk
