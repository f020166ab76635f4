// A libFuzzer target over check-inputs' reading of the application's ELF
// header: whatever the bytes, it returns a verdict, with no fault the
// sanitizers can see. The input is a whole file.

#include <cstddef>
#include <cstdint>
#include <span>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)zunk::checkElfHeader({data, size}, size);
  return 0;
}
