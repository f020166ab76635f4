// The application and its icon, embedded in the executable at build time.
#pragma once

#include <span>

#include "payload.h"

namespace zunk {

// The application executable as a gzip stream, mapped from our own file.
Payload appPayload();
// A 256x256 RGBA PNG, written out unchanged.
std::span<const unsigned char> appIcon();

}  // namespace zunk
