// The environment variables the installer reads: HOME and PATH.
#pragma once

#include <string>

#include "error.h"

namespace zunk {

// HOME, or "$HOME is not defined" when it is unset or empty.
Result<std::string> homeDir();
// PATH as it is; an unset PATH reads as empty, which lists no directories.
std::string searchPathVariable();

}  // namespace zunk
