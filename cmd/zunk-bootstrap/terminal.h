// The user's terminal, for the confirmation and for the package manager.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"
#include "files.h"

namespace zunk {

struct TerminalInput {
  // The terminal when we opened it ourselves (for reading and writing),
  // closed with this value; empty for standard input, which is never closed.
  Fd opened;
  std::string name;  // for messages: "/dev/tty" or "standard input"
  // Standard error is not a terminal (2>install.log), so whoever answers
  // here would not see the question there: it is written here too.
  bool showsQuestions = false;

  int fd() const { return opened.valid() ? opened.get() : kStandardInput; }
  static constexpr int kStandardInput = 0;
};

// The most of an answer line we keep, its line feed not counted: a terminal
// in its usual line mode passes no longer line.
inline constexpr size_t kMaxAnswerBytes = 4096;

struct PromptAnswer {
  // As typed, line feed included when one ended it; of a longer line only
  // the first kMaxAnswerBytes bytes (and the line feed).
  std::string line;
  // The line went on past kMaxAnswerBytes: no answer we know. The rest of
  // it, up to its line feed, was read and dropped, so that it reaches no
  // one after us either.
  bool tooLong = false;
};

// /dev/tty, or else standard input when it is a terminal; otherwise
// "no interactive terminal available".
Result<TerminalInput> openTerminalInput();

// Writes what the user must see before answering: to standard error, and
// to the terminal too when it shows questions.
void showBeforeAsking(const Result<TerminalInput>& terminal, std::string_view text);

// Asks on the terminal: drops whatever was typed before the question could be
// seen, shows prompt (also when there is no terminal to answer on) and reads
// one answer line. Reading stops at the first line feed or at the end of
// input; an end of input with nothing but white space read is "no input
// available".
Result<PromptAnswer> readPromptLine(const Result<TerminalInput>& terminal, std::string_view prompt);

}  // namespace zunk
