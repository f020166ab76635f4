#include "indexed_payload.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "payload_index.h"

namespace zunk {
namespace {

constexpr unsigned char kFlagHeaderCrc = 0x02, kFlagComment = 0x10, kFlagsReserved = 0xe0;

// Skips a zero-terminated field starting at at; none when it runs off the end.
std::optional<size_t> skipString(std::span<const unsigned char> b, size_t at) {
  for (; at < b.size(); ++at) {
    if (b[at] == 0) return at + 1;
  }
  return std::nullopt;
}

// The member at the start of rest, when its header is whole and carries the
// index subfield.
std::optional<IndexedMember> readMember(std::span<const unsigned char> rest) {
  constexpr size_t kFixedHeader = 10;
  if (rest.size() < kFixedHeader + 2 || rest[0] != 0x1f || rest[1] != 0x8b || rest[2] != 8) {
    return std::nullopt;
  }
  const unsigned char flags = rest[kIndexFlagsOffset];
  // A header checksum is left to zlib, which checks it.
  if ((flags & (kFlagsReserved | kFlagHeaderCrc)) != 0 || (flags & kGzipFlagExtra) == 0) {
    return std::nullopt;
  }
  const size_t extraEnd = kFixedHeader + 2 + loadLe16(&rest[kFixedHeader]);
  if (extraEnd > rest.size()) return std::nullopt;

  std::optional<IndexedMember> member;
  for (size_t at = kFixedHeader + 2; at + 4 <= extraEnd;) {
    const size_t length = loadLe16(&rest[at + 2]);
    if (at + 4 + length > extraEnd) return std::nullopt;
    if (rest[at] == kIndexSubfieldId1 && rest[at + 1] == kIndexSubfieldId2 &&
        length == kIndexSubfieldLength) {
      member = IndexedMember{0, loadLe32(&rest[at + 4]), 0, loadLe32(&rest[at + 8]), 0};
    }
    at += 4 + length;
  }
  if (!member) return std::nullopt;

  std::optional<size_t> data = extraEnd;
  if (flags & kGzipFlagName) data = skipString(rest, *data);
  if (data && (flags & kFlagComment)) data = skipString(rest, *data);
  if (!data || member->size > rest.size() || *data + kGzipTrailerSize > member->size ||
      member->expandedSize > kMaxIndexedMemberExpandedSize) {
    return std::nullopt;
  }
  member->dataOffset = *data;
  return member;
}

}  // namespace

void releasePayloadPages(std::span<const unsigned char> payload, size_t begin, size_t end) {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(payload.data() + begin);
  const uintptr_t from = (first + page - 1) / page * page;
  const uintptr_t to = (first + (end - begin)) / page * page;
  // Only whole pages: the bytes on either side may still be read.
  if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

std::optional<std::vector<IndexedMember>> findIndexedMembers(std::span<const unsigned char> payload,
                                                             bool releaseAsRead) {
  std::vector<IndexedMember> members;
  uint64_t output = 0;
  for (size_t offset = 0; offset < payload.size();) {
    std::optional<IndexedMember> member = readMember(payload.subspan(offset));
    if (!member) return std::nullopt;
    member->offset = offset;
    member->dataOffset += offset;
    member->outputOffset = output;
    output += member->expandedSize;
    if (output > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    if (releaseAsRead) releasePayloadPages(payload, offset, offset + member->size);
    offset += member->size;
    members.push_back(*member);
  }
  if (members.size() < 2) return std::nullopt;
  return members;
}

}  // namespace zunk
