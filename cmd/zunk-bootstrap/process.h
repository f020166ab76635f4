// Starting host programs: found on the search path, given an argument list
// (never a shell), each standard stream set explicitly, and waited for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zunk {

// Stands for the null device in ChildStreams.
inline constexpr int kNullDevice = -1;

// The child's standard streams: descriptors of ours, or the null device.
struct ChildStreams {
  int in = kNullDevice;
  int out = kNullDevice;
  int err = kNullDevice;
};

// The executable file that a command name leads to through the directories of
// searchPath. A name with a "/" is taken as it is. Entries that are empty or
// relative name directories relative to wherever we happen to be, so a match
// there is no match: "exec: \"NAME\": executable file not found in $PATH".
Result<std::string> lookPath(std::string_view name, std::string_view searchPath);

// How a child ended, as waitpid(2) reports it, as a result: nothing when it
// exited with status 0, otherwise "exit status N" or "signal: killed" (with
// " (core dumped)" when a core was written).
Result<> exitResult(int waitStatus);

// Runs argv and waits for it. Succeeds when it exited with status 0;
// otherwise exitResult's text or the lookup error. The child gets its three
// streams, no blocked signal, the signal handling we inherited (what we only
// catch goes back to its default at exec), and the environment we were
// started with, but for the variables that setEnv sets ("NAME=value") and
// PATH, which is searchPath: what the child looks up itself is found where
// we look. It starts in our working directory.
Result<> runTool(const std::vector<std::string>& argv, const ChildStreams& streams,
                 std::string_view searchPath, const std::vector<std::string>& setEnv = {});

// How an interactive program ended: the wait status (exitResult makes it a
// result), and whether a Ctrl-C or Ctrl-\ came while it ran.
struct Interactive {
  int waitStatus = 0;
  bool interrupted = false;
};

// The same for a program that talks to the user on the terminal, run as
// system(3) runs a command: while it runs, SIGINT and SIGQUIT do not end
// us, so a Ctrl-C or Ctrl-\ reaches the child alone (it starts with their
// default handling, unless whoever started us ignores them) and we live to
// report how it ended. Whatever handling those two signals had before is
// restored when it has ended. Its caller may do more than report the
// ending, so it gets the wait status, and hears whether the user pressed one
// of the two meanwhile (their answer to what runs); the error is only for a
// program that could not be found, started or waited for.
Result<Interactive> runInteractiveTool(const std::vector<std::string>& argv,
                                       const ChildStreams& streams, std::string_view searchPath);

// The most output runToolCapture takes: a linker cache listing is a few
// hundred KiB; a tool that writes more is not one we understand.
inline constexpr size_t kMaxCapturedOutput = 16 << 20;

// The same, with the child's standard output captured and returned. Output
// of more than kMaxCapturedOutput bytes is a failure; the child is still
// waited for, and cannot block on the pipe we stopped reading.
Result<std::string> runToolCapture(const std::vector<std::string>& argv,
                                   std::string_view searchPath);

}  // namespace zunk
