// The user's terminal, for the confirmation and for the package manager.
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "files.h"

namespace zunk {

struct terminalInput {
  int fd = -1;
  std::string name;  // for messages: "/dev/tty" or "standard input"
  // Holds the descriptor when we opened the terminal ourselves, and closes it
  // with this value; standard input has no closer and is never closed.
  Fd closer;
};

// /dev/tty, or else standard input when it is a terminal; otherwise
// "no interactive terminal available".
Result<terminalInput> openTerminalInput();

// Asks on the terminal: drops whatever was typed before the question could be
// seen, writes prompt (also when there is no terminal to answer on) and reads
// one answer line, line feed included when there was one. Reading stops at
// the first line feed or at the end of input; an end of input with nothing
// but white space read is "no input available".
Result<std::string> readPromptLine(std::string_view prompt);

}  // namespace zunk
