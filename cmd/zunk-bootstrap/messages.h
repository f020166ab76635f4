// The installer's own text: all of it goes to standard error, each message
// written out at once so that a prompt shows before its answer is read.
#pragma once

#include <cstddef>
#include <string_view>

#include "resident.h"

namespace zunk {

void printMessage(std::string_view text);

// The same for a signal handler, and for one that runs when our own file can
// no longer be read. A full, non-blocking standard error is waited for a few
// seconds at a time; a closed one, or one that stays full, drops the rest.
ZUNK_RESIDENT void writeToStandardError(const char* text, size_t size);

}  // namespace zunk
