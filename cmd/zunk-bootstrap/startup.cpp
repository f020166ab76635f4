#include "startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "messages.h"
#include "temp_cleanup.h"

namespace zunk {
namespace {

void openNullOnClosedStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is fd itself, since the ones below are open.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void setDisposition(int sig, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

[[noreturn]] void outOfMemory() {
  removeArmedTemp();
  printMessage("error: out of memory\n");
  ::_exit(1);
}

}  // namespace

void settleInheritedState() {
  openNullOnClosedStandardStreams();
  setDisposition(SIGCHLD, SIG_DFL);
  setDisposition(SIGPIPE, SIG_IGN);
  setDisposition(SIGXFSZ, SIG_IGN);
  std::set_new_handler(outOfMemory);
}

}  // namespace zunk
