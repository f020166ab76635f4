#include "host_facts.h"

#include <sys/statvfs.h>
#include <unistd.h>

namespace zunk {
namespace {

bool exists(const char* path) { return ::access(path, F_OK) == 0; }

}  // namespace

HostFacts readHostFacts() {
  struct statvfs root{};
  // A root we cannot even ask about is taken as an ordinary, writable one.
  const bool readOnly = ::statvfs("/", &root) == 0 && (root.f_flag & ST_RDONLY) != 0;
  return HostFacts{
      .ostreeBooted = exists("/run/ostree-booted"),
      .rootReadOnly = readOnly,
      .inContainer = exists("/run/.toolboxenv") || exists("/run/.containerenv"),
  };
}

}  // namespace zunk
