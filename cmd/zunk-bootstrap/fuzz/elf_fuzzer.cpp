// A libFuzzer target over check-inputs' reading of an ELF file: the
// application's header and the built installer's LOAD segments, for each
// machine an installer is built for. Whatever the bytes, each returns a
// verdict, with no fault the sanitizers can see. The input is a whole file.

#include <cstddef>
#include <cstdint>
#include <span>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const zunk::Machine& machine : zunk::kMachines) {
    (void)zunk::checkElfHeader({data, size}, size, machine);
    (void)zunk::checkLoadSegments({data, size}, machine);
  }
  return 0;
}
