#include "assets.h"

// Defined by the generated assembly file that pulls the build's payload and
// icon in with .incbin.
extern "C" {
extern const unsigned char zunk_app_payload_begin[];
extern const unsigned char zunk_app_payload_end[];
extern const unsigned char zunk_app_icon_begin[];
extern const unsigned char zunk_app_icon_end[];
}

namespace zunk {

Payload appPayload() {
  return {{zunk_app_payload_begin, zunk_app_payload_end}, /*pagesReleasable=*/true};
}

std::span<const unsigned char> appIcon() { return {zunk_app_icon_begin, zunk_app_icon_end}; }

}  // namespace zunk
