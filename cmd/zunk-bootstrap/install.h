// Install mode's own steps: the per-user bin directory and the closing words.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace zunk {

// The home directory the installation goes to: "find home directory: " and
// the cause when HOME is unset or empty.
Result<std::string> findHomeDir();

// Extracts the application to ~/.local/bin/zunk, creating the directory, and
// returns that path.
Result<std::string> extractAndInstall();

// Where the application went and how to start it.
void printInstallSuccess(const std::string& path);

// Advice for a PATH without ~/.local/bin, or "" when none is needed or the
// home directory is unknown.
std::string pathSetupNote();
std::string pathSetupNote(const Result<std::string>& home, std::string_view searchPath);

}  // namespace zunk
