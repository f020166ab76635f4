// The conversation with the user when system libraries are missing.
#pragma once

#include <span>
#include <string_view>

#include "deps.h"

namespace zunk {

// Names what is missing, proposes the host's install command, asks, installs
// and checks again. True only when every required library is then present;
// on false the user has already been told why.
bool handleMissingDeps(std::span<const Dep> missing, std::string_view searchPath);

}  // namespace zunk
