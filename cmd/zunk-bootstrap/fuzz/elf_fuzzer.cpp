// A libFuzzer target over the readings of ELF files: check-inputs' of the
// application's header and the built installer's LOAD segments, for each
// machine an installer is built for; the dynamic segment's, which the build
// and install mode share (install mode reads the host's libraries with it);
// and install mode's reading of the loader's cache. Whatever the bytes, each
// returns a verdict, with no fault the sanitizers can see. The input is a
// whole file.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "checks.h"
#include "elf_dynamic.h"
#include "files.h"
#include "ld_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const zunk::Machine& machine : zunk::kMachines) {
    (void)zunk::checkElfHeader({data, size}, size, machine);
    (void)zunk::checkLoadSegments({data, size}, machine);
  }
  (void)zunk::parseLdCache({data, size});
  const zunk::Fd file(::memfd_create("fuzzed ELF file", MFD_CLOEXEC));
  if (file.valid() && zunk::writeAll(file.get(), {data, size}, "fuzzed ELF file")) {
    (void)zunk::readElfDynamic(file.get(), "fuzzed ELF file");
  }
  return 0;
}
