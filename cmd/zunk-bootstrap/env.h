// The environment variables the installer reads: HOME and PATH.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zunk {

// HOME, or "$HOME is not defined" when it is unset or empty.
Result<std::string> homeDir();
// PATH as it is; an unset PATH reads as empty, which lists no directories.
std::string searchPathVariable();
// The entries of a PATH value, split at every ":"; empty ones stay, as
// empty texts. An empty value has no entries.
std::vector<std::string_view> searchPathEntries(std::string_view searchPath);

}  // namespace zunk
