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
  // /run/.toolboxenv or /run/.containerenv: we run in a toolbox or another
  // container, whose home is the host's.
  bool inContainer = false;
};

HostFacts readHostFacts();

}  // namespace zunk
