#include "bus_error.h"

#include <signal.h>

#include <atomic>
#include <cstring>
#include <string_view>

#include "messages.h"
#include "resident.h"
#include "temp_cleanup.h"

namespace zunk {
namespace {

constexpr std::string_view kMessage =
    "error: the installer's own file could not be read (bus error): has the disk or mount it "
    "is on gone away?\n";

// The message, copied at the start into memory that no file backs: the
// literal lies in our file, which may be gone when it is needed.
char busErrorMessage[kMessage.size()];

// Set by the first thread to take a SIGBUS: the decoding threads may fault
// at once, and one report is enough.
std::atomic<int> reporting{0};

// Never returns: returning would fault on the same page again.
ZUNK_RESIDENT void onBusError(int) {
  if (reporting.exchange(1) != 0) {
    for (;;) resident::pause();  // until the first one ends the process
  }
  removeArmedTemp();
  writeToStandardError(busErrorMessage, sizeof busErrorMessage);
  resident::exitGroup(1);
}

}  // namespace

void catchBusErrors() {
  std::memcpy(busErrorMessage, kMessage.data(), kMessage.size());
  keepResidentCodeInMemory();
  struct sigaction action{};
  action.sa_handler = onBusError;
  ::sigfillset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace zunk
