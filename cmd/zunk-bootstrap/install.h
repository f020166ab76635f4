// Install mode's own steps: the per-user bin directory and the closing words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop.h"
#include "error.h"
#include "install_dirs.h"

namespace zunk {

// Extracts the application to home/.local/bin/zunk, creating the directory,
// and returns that path.
Result<std::string> extractAndInstall(const InstallDirs& dirs);

// One line for each desktop file that could not be written, and one when
// zunk could not be made the handler of its links.
void printDesktopWarnings(const DesktopOutcome& desktop);

// What the host asks of the user before zunk can start.
struct HostNotes {
  // The libraries arrive with the next boot: restart first.
  bool restartFirst = false;
  // We run in a container whose home is the host's: the host's menu reads
  // our entry and starts zunk outside, where the libraries may be missing.
  bool inContainer = false;
};

// Where the application went and how to start it; the menu is mentioned
// only when zunk has an entry there. The host's notes come last.
void printInstallSuccess(const std::string& path, std::string_view pathNote, bool inMenu,
                         HostNotes notes);

// Whether the application would start once installed in home/.local/bin,
// with the libraries of this system (start_check.h): what keeps it from
// starting, or nothing.
std::vector<std::string> startBlockersHere(const std::string& home, const std::string& libraryPath);

// Why zunk will not start here, and that nothing was changed.
void printCannotStart(const std::vector<std::string>& blockers);

// Advice for a search path without home/.local/bin, or "" when none is needed.
std::string pathSetupNote(const std::string& home, std::string_view searchPath);

}  // namespace zunk
