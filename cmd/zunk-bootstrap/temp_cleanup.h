// Signal cleanup for our temporary files. While one exists, SIGINT, SIGTERM,
// SIGHUP and SIGQUIT remove it and then end the process the way the signal
// would have, so a Ctrl-C leaves nothing behind.
#pragma once

#include <signal.h>

#include <string_view>

#include "error.h"
#include "resident.h"

namespace zunk {

// Holds back the four cleanup signals for its lifetime, so that creating or
// renaming a temporary file and recording it happen as one step.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld();
  ~CleanupSignalsHeld();
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

// Records name (relative to the directory dirFd, which the caller keeps open
// until it disarms) as the temporary file to remove, and installs the
// handlers. Call with the signals held. One file at a time; a signal that was
// ignored when the process started stays ignored.
Result<> armTempRemoval(int dirFd, std::string_view name);
// Forgets the file and gives the signals back their previous handling. Call
// with the signals held, right after the file was renamed or removed.
void disarmTempRemoval();
// Removes the recorded file now, for a path that ends the process at once;
// safe in any signal handler, and in one that runs when our own file can no
// longer be read.
ZUNK_RESIDENT void removeArmedTemp();

}  // namespace zunk
