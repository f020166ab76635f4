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
Result<> discardTypedAhead(const terminalInput& terminal) {
  if (::tcflush(terminal.fd, TCIFLUSH) != 0) return sysFail("flush", terminal.name, errno);
  return {};
}

}  // namespace

Result<terminalInput> openTerminalInput() {
  Fd tty(::open("/dev/tty", O_RDONLY | O_CLOEXEC));
  if (tty.valid()) {
    int fd = tty.get();
    return terminalInput{fd, "/dev/tty", std::move(tty)};
  }
  // Only a terminal has a user behind it: /dev/urandom or /dev/zero is a
  // character device too, and cannot consent.
  if (::isatty(STDIN_FILENO)) return terminalInput{STDIN_FILENO, "standard input", Fd()};
  return fail("no interactive terminal available");
}

Result<std::string> readPromptLine(std::string_view prompt) {
  Result<terminalInput> terminal = openTerminalInput();
  Result<> flushed = terminal ? discardTypedAhead(*terminal) : Result<>();
  printMessage(prompt);
  if (!terminal) return std::unexpected(terminal.error());
  if (!flushed) return std::unexpected(flushed.error());

  std::string line;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(terminal->fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysFail("read", terminal->name, errno);
    if (n == 0) break;
    line.append(buffer, static_cast<size_t>(n));
    if (size_t feed = line.find('\n'); feed != std::string::npos) {
      line.resize(feed + 1);
      return line;
    }
  }
  for (char c : line) {
    if (!std::isspace(static_cast<unsigned char>(c))) return line;
  }
  return fail("no input available");
}

}  // namespace zunk
