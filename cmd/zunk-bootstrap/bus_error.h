// When our own file can no longer be read (it was on a USB stick, a FUSE or
// a network mount that went away), the next page of it we touch raises
// SIGBUS. Without a handler the process dies without a word and leaves its
// temporary file, as large as the program, behind.
#pragma once

namespace zunk {

// From now on a SIGBUS removes our temporary file, if there is one, says
// that the installer's own file could not be read, and ends the process
// with status 1. Call before anything of the payload is read.
void catchBusErrors();

}  // namespace zunk
