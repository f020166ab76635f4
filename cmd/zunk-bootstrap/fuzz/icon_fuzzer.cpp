// A libFuzzer target over check-inputs' reading of the icon: whatever the
// bytes, it returns a verdict, with no fault the sanitizers can see.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)zunk::checkIconBytes({reinterpret_cast<const char*>(data), size});
  return 0;
}
