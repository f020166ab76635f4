// Whether the dynamic loader would start the application here, judged before
// anything is replaced: each library it needs found as the loader finds it,
// with the versions it needs. Only files are read; nothing is run.
#pragma once

#include <string>
#include <vector>

#include "app_needs.h"

namespace zunk {

struct StartPlace {
  // The directory the program will be in: what $ORIGIN stands for.
  std::string origin;
  // LD_LIBRARY_PATH as the environment has it. A library found only through
  // it counts as found, since the terminal zunk is started from may have it
  // too; one that the menu would find without it, too.
  std::string libraryPath;
  std::string cacheFile = "/etc/ld.so.cache";
};

// What the loader would certainly refuse, one text each ("the loader X is
// not there", "libfoo.so.1 is found nowhere", "/usr/lib/libc.so.6 lacks
// GLIBC_2.38"); empty when it would start the program or when the check
// cannot say for certain (a file it cannot read, a cache of a format it does
// not know, a path that depends on the processor or the current directory).
// The libraries' own needs are not followed: the system's packages answer
// for them.
std::vector<std::string> startBlockers(const AppNeeds& needs, const StartPlace& place);

}  // namespace zunk
