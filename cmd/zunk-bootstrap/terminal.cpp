#include "terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "messages.h"

namespace zunk {
namespace {

// An Enter pressed while the libraries were being checked would answer a
// question not yet seen, and the default answer is yes. Called before the
// prompt is written, so what is typed once it can be seen stays.
Result<> discardTypedAhead(const TerminalInput& terminal) {
  if (::tcflush(terminal.fd(), TCIFLUSH) != 0) {
    const int err = errno;
    return sysFail("flush", terminal.name, err);
  }
  return {};
}

}  // namespace

Result<TerminalInput> openTerminalInput() {
  const bool showsQuestions = ::isatty(STDERR_FILENO) == 0;
  Fd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC));
  if (tty.valid()) return TerminalInput{std::move(tty), "/dev/tty", showsQuestions};
  // Only a terminal has a user behind it: /dev/urandom or /dev/zero is a
  // character device too, and cannot consent.
  if (::isatty(STDIN_FILENO)) return TerminalInput{Fd(), "standard input", showsQuestions};
  return fail("no interactive terminal available");
}

void showBeforeAsking(const Result<TerminalInput>& terminal, std::string_view text) {
  printMessage(text);
  if (!terminal || !terminal->showsQuestions) return;
  // A terminal we cannot write to shows nothing; standard error has it.
  (void)writeAll(terminal->fd(), {reinterpret_cast<const unsigned char*>(text.data()), text.size()},
                 terminal->name);
}

Result<PromptAnswer> readPromptLine(const Result<TerminalInput>& terminal,
                                    std::string_view prompt) {
  Result<> flushed = terminal ? discardTypedAhead(*terminal) : Result<>();
  showBeforeAsking(terminal, prompt);
  if (!terminal) return std::unexpected(terminal.error());
  if (!flushed) return std::unexpected(flushed.error());

  PromptAnswer answer;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(terminal->fd(), buffer, sizeof buffer);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return sysFail("read", terminal->name, err);
    }
    if (n == 0) break;
    std::string_view got(buffer, static_cast<size_t>(n));
    size_t feed = got.find('\n');
    std::string_view text = got.substr(0, feed);
    size_t room = kMaxAnswerBytes - answer.line.size();
    if (text.size() > room) answer.tooLong = true;
    answer.line.append(text.substr(0, room));
    if (feed != std::string_view::npos) {
      answer.line += '\n';
      return answer;
    }
  }
  if (answer.tooLong) return answer;
  for (char c : answer.line) {
    if (!std::isspace(static_cast<unsigned char>(c))) return answer;
  }
  return fail("no input available");
}

}  // namespace zunk
