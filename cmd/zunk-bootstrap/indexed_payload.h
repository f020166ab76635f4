// Finding the members of an indexed payload without decoding them: each
// member's header states its own size and expanded size, so the members and
// where their content goes in the file are known before any is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zunk {

struct IndexedMember {
  size_t offset;          // where the member starts in the payload
  size_t size;            // its whole length, header through trailer
  size_t dataOffset;      // where its deflate data starts in the payload
  size_t expandedSize;    // what it decodes to, by its header
  uint64_t outputOffset;  // where that goes in the file
};

// The largest expanded size a member may claim: each decoding thread holds a
// buffer of the largest member's size, so an index may not ask for more.
inline constexpr size_t kMaxIndexedMemberExpandedSize = 16 * 1024 * 1024;

// The members, in stream order, when the payload has two or more and every
// one carries the index subfield with sizes that lead exactly from one
// member's header to the next and to the end of the payload; otherwise none.
// Nothing here is trusted yet: the decoder checks each member against its
// data. With releaseAsRead, the pages walked past are given back (below).
std::optional<std::vector<IndexedMember>> findIndexedMembers(std::span<const unsigned char> payload,
                                                             bool releaseAsRead = false);

// Gives back to the system the whole pages of payload[begin, end): for the
// payload embedded in our own executable, whose pages the kernel reads again
// from the file if they are ever touched, so that memory does not grow with
// the payload. A fault on a mapped file can bring in a large folio at once,
// far beyond the bytes read, so this is done as the reading goes.
void releasePayloadPages(std::span<const unsigned char> payload, size_t begin, size_t end);

}  // namespace zunk
