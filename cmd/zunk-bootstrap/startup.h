// The state a process inherits from whoever started it, made sound before
// anything else runs.
#pragma once

namespace zunk {

// Opens the null device on any of descriptors 0, 1 and 2 that is closed, so
// that no file of ours can take a standard stream's number; gives SIGCHLD its
// default handling, so that children can be waited for; catches SIGPIPE (a
// message that cannot be written is dropped, the work goes on) and SIGXFSZ
// (a file size limit reads as a failed write) with a handler that does
// nothing, so that our children, whose caught signals go back to their
// default at exec, start with what we inherited; catches and unblocks
// SIGBUS, raised when our own file can no longer be read; as root, adds 022
// to the umask, so that nothing of ours or our children's is left for
// others to write; and turns an allocation failure into "error: out of
// memory" and status 1, after removing our temporary file.
void settleInheritedState();

}  // namespace zunk
