#include "indexed_payload.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "payload_index.h"

namespace zunk {
namespace {

// The member at the start of rest, when its header is whole and carries the
// index.
std::optional<IndexedMember> readMember(std::span<const unsigned char> rest) {
  const std::optional<MemberHeader> header = decodeMemberHeader(rest);
  // A header checksum is left to zlib, which checks it.
  if (!header || header->headerCrc || !header->index) return std::nullopt;
  const MemberIndex index = *header->index;
  if (index.memberSize > rest.size() || header->dataOffset + kGzipTrailerSize > index.memberSize ||
      index.expandedSize > kMaxIndexedMemberExpandedSize) {
    return std::nullopt;
  }
  return IndexedMember{0, index.memberSize, header->dataOffset, index.expandedSize, 0};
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
