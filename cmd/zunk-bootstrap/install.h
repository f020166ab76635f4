// Install mode's own steps: the home it installs into, the per-user bin
// directory, and the closing words.
#pragma once

#include <string>
#include <string_view>

#include "desktop.h"
#include "error.h"

namespace zunk {

// The home directory the installation goes to, from HOME as it was given:
// "find home directory: " and the cause when it is unset or empty, not an
// absolute path, or, for root, a home that another user owns (as "sudo -E"
// leaves it): root would take that user's directories from them.
Result<std::string> findHomeDir(std::string_view home);

// Extracts the application to home/.local/bin/zunk, creating the directory,
// and returns that path.
Result<std::string> extractAndInstall(const std::string& home);

// One line for each desktop file that could not be written.
void printDesktopWarnings(const DesktopOutcome& desktop);

// Where the application went and how to start it; the menu is mentioned
// only when zunk has an entry there.
void printInstallSuccess(const std::string& path, std::string_view pathNote, bool inMenu);

// Advice for a search path without home/.local/bin, or "" when none is needed.
std::string pathSetupNote(const std::string& home, std::string_view searchPath);

}  // namespace zunk
