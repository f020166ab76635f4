#include "startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "bus_error.h"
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
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

void ignoreNow(int) {}

// Makes sig harmless to us: the call that raised it fails instead. A signal
// that whoever started us ignores stays ignored, for us and our children.
void catchAndIgnore(int sig) {
  struct sigaction inherited{};
  if (::sigaction(sig, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) return;
  setDisposition(sig, ignoreNow);
}

[[noreturn]] void outOfMemory() {
  removeArmedTemp();
  printMessage("error: out of memory\n");
  ::_exit(1);
}

// A fault with SIGBUS blocked cannot be handled: the kernel ends the process
// without a word. The rest of the mask stays as we inherited it.
void unblockBusErrors() {
  sigset_t bus;
  ::sigemptyset(&bus);
  ::sigaddset(&bus, SIGBUS);
  ::sigprocmask(SIG_UNBLOCK, &bus, nullptr);
}

// Root's files and its children's are root's alone to write: an inherited
// umask that lets group or others write (000, an administrator's slip) gets
// 022 added. posix_spawn has no umask of its own for a child, so this is the
// one that every child gets. Anyone else's umask is their own.
void closeRootsUmask(bool asRoot) {
  if (!asRoot) return;
  ::umask(::umask(0) | 022);
}

}  // namespace

void settleInheritedState(bool asRoot) {
  openNullOnClosedStandardStreams();
  setDisposition(SIGCHLD, SIG_DFL);
  catchAndIgnore(SIGPIPE);
  catchAndIgnore(SIGXFSZ);
  catchBusErrors();
  unblockBusErrors();
  closeRootsUmask(asRoot);
  std::set_new_handler(outOfMemory);
}

Result<> leaveWorkingDirectory() {
  if (::chdir("/") != 0) {
    const int err = errno;
    return sysFail("chdir", "/", err);
  }
  return {};
}

}  // namespace zunk
