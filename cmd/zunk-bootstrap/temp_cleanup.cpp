#include "temp_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace zunk {
namespace {

constexpr std::array kCleanupSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What a signal handler may read: a descriptor and a name in a fixed buffer,
// written only while the signals are held and before armed is set. All zero
// at the start, so that it lies in memory that no file backs.
struct ArmedTemp {
  int dirFd;
  char name[256];
  volatile sig_atomic_t armed;
  std::array<struct sigaction, kCleanupSignals.size()> previous;
};
constinit ArmedTemp armedTemp{};

void onCleanupSignal(int sig) {
  removeArmedTemp();
  // End the way the signal would have, so the exit status still tells.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
}

sigset_t cleanupSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : kCleanupSignals) ::sigaddset(&set, sig);
  return set;
}

}  // namespace

CleanupSignalsHeld::CleanupSignalsHeld() {
  sigset_t set = cleanupSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

Result<> armTempRemoval(int dirFd, std::string_view name) {
  if (armedTemp.armed != 0 || name.size() >= sizeof armedTemp.name) {
    return fail("temporary file cleanup: cannot record " + std::string(name));
  }
  std::memcpy(armedTemp.name, name.data(), name.size());
  armedTemp.name[name.size()] = '\0';
  armedTemp.dirFd = dirFd;
  armedTemp.armed = 1;
  for (size_t i = 0; i < kCleanupSignals.size(); ++i) {
    struct sigaction& previous = armedTemp.previous[i];
    ::sigaction(kCleanupSignals[i], nullptr, &previous);
    // Ignored by whoever started us (nohup, a background job): leave it so.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction handler{};
    handler.sa_handler = onCleanupSignal;
    ::sigfillset(&handler.sa_mask);
    ::sigaction(kCleanupSignals[i], &handler, nullptr);
  }
  return {};
}

void disarmTempRemoval() {
  if (armedTemp.armed == 0) return;
  armedTemp.armed = 0;
  for (size_t i = 0; i < kCleanupSignals.size(); ++i) {
    ::sigaction(kCleanupSignals[i], &armedTemp.previous[i], nullptr);
  }
}

ZUNK_RESIDENT void removeArmedTemp() {
  if (armedTemp.armed != 0) resident::unlinkAt(armedTemp.dirFd, armedTemp.name);
  armedTemp.armed = 0;
}

}  // namespace zunk
