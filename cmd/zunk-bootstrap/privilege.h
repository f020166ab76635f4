// Whether the run is root's: uid 0 with power over every user's files, for
// which the installer keeps to directories and programs that nobody else
// has a hand in. uid 0 of a user namespace that someone made (unshare -r, a
// rootless container, a build sandbox) is an ordinary user outside it, whose
// files are the ones it can write; its run is an ordinary user's. Decided
// once, in main, and passed down.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace zunk {

// From the effective uid and what /proc/self/uid_map says (none when it
// could not be read): uid 0 is root unless the map sends 0 to another uid
// outside. A map that cannot be read or understood is taken as the initial
// namespace's, where 0 is 0.
bool countsAsRoot(uid_t euid, std::optional<std::string_view> uidMap);

// The same for this process.
bool runsAsRoot();

}  // namespace zunk
