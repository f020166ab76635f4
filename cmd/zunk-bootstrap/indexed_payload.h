// Finding the members of an indexed payload without decoding them: each
// member's header states its own size and expanded size, so the members and
// where their content goes in the file are known before any is decoded.
// Reading the index only reads: what to do with the pages read is left to
// the caller.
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

// The largest expanded size a member may claim: a decoder holds buffers of
// the largest member's size, so an index may not ask for more.
inline constexpr size_t kMaxIndexedMemberExpandedSize = 16 * 1024 * 1024;

// The members of a payload one at a time, in stream order, by their index.
class IndexWalk {
 public:
  explicit IndexWalk(std::span<const unsigned char> payload) : payload_(payload) {}

  // The next member; none at the end of the payload, or at a member whose
  // header is not whole or does not carry the index, or whose sizes do not
  // fit (and then no later call finds one).
  std::optional<IndexedMember> next();
  // Whether the walk has come to the end of the payload through two or more
  // members, each leading exactly to the next: the payload is indexed.
  bool complete() const { return offset_ == payload_.size() && count_ >= 2; }

 private:
  std::span<const unsigned char> payload_;
  size_t offset_ = 0;
  uint64_t output_ = 0;
  size_t count_ = 0;
};

// The members, in stream order, when the payload has two or more and every
// one carries the index subfield with sizes that lead exactly from one
// member's header to the next and to the end of the payload; otherwise none.
// Nothing here is trusted yet: the decoder checks each member against its
// data.
std::optional<std::vector<IndexedMember>> findIndexedMembers(
    std::span<const unsigned char> payload);

}  // namespace zunk
