// Writing the embedded application to a path in one atomic step.
#pragma once

#include <string>

#include "assets.h"
#include "error.h"

namespace zunk {

// Decompresses payload into a temporary file beside path and renames it over
// path, so that path holds either what it held before or the whole program.
// The permission bits of what is at path (following links) carry over; a new
// file gets 0755 whatever the umask.
Result<> extractTo(const std::string& path, Payload payload = appPayload());

}  // namespace zunk
