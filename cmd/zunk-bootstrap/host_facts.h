// What the installer must know of the host besides its environment: read
// once, when it starts, and passed down from there as values, so that what
// depends on them can be tried with any facts on any host.
#pragma once

namespace zunk {

struct HostFacts {
  // /run/ostree-booted: the system was booted from an ostree image, whose
  // packages only rpm-ostree adds.
  bool ostreeBooted = false;
  // The root file system is mounted read-only, as a transactional system's is.
  bool rootReadOnly = false;
};

HostFacts readHostFacts();

}  // namespace zunk
