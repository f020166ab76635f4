// The installer's own text: all of it goes to standard error, each message
// written out at once so that a prompt shows before its answer is read.
#pragma once

#include <string_view>

namespace zunk {

void printMessage(std::string_view text);

}  // namespace zunk
