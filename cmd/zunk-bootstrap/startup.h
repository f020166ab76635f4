// The state a process inherits from whoever started it, made sound before
// anything else runs.
#pragma once

#include "error.h"

namespace zunk {

// Opens the null device on any of descriptors 0, 1 and 2 that is closed, so
// that no file of ours can take a standard stream's number; gives SIGCHLD its
// default handling, so that children can be waited for; catches SIGPIPE (a
// message that cannot be written is dropped, the work goes on) and SIGXFSZ
// (a file size limit reads as a failed write) with a handler that does
// nothing, so that our children, whose caught signals go back to their
// default at exec, start with what we inherited; catches and unblocks
// SIGBUS, raised when our own file can no longer be read; as root
// (privilege.h), adds 022 to the umask, so that nothing of ours or our
// children's is left for others to write; and turns an allocation failure
// into "error: out of memory" and status 1, after removing our temporary
// file.
void settleInheritedState(bool asRoot);

// Makes "/" the working directory, so that no program we start begins in a
// directory that someone else chose (a shell's lookups take an empty PATH
// entry as the working directory, and programs write there). For root's
// install mode, which names every file it uses by an absolute path.
Result<> leaveWorkingDirectory();

}  // namespace zunk
