/*
 * Walks a gzip payload one member at a time, reading only each header's index subfield. Each step
 * checks the stated sizes against the bytes left, then records where the member starts, where its
 * deflate data starts and where its output lands. The output positions are running totals of the
 * expanded sizes. findIndexedMembers keeps the list only when the walk stops exactly at the
 * payload's end.
 */
#include "indexed_payload.h"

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
  // Rejects a member longer than the bytes left, too short to hold its header and the gzip
  // trailer, or expanding past the cap.
  if (index.memberSize > rest.size() || header->dataOffset + kGzipTrailerSize > index.memberSize ||
      index.expandedSize > kMaxIndexedMemberExpandedSize) {
    return std::nullopt;
  }
  // Offsets here are relative to rest; next() moves them onto the payload and the output.
  return IndexedMember{0, index.memberSize, header->dataOffset, index.expandedSize, 0};
}

}  // namespace

std::optional<IndexedMember> IndexWalk::next() {
  if (offset_ == payload_.size()) return std::nullopt;
  std::optional<IndexedMember> member = readMember(payload_.subspan(offset_));
  // A failed step leaves offset_ unmoved, so every later call fails the same way and complete()
  // stays false.
  if (!member ||
      member->expandedSize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - output_) {
    return std::nullopt;
  }
  member->offset = offset_;
  member->dataOffset += offset_;
  member->outputOffset = output_;
  output_ += member->expandedSize;
  offset_ += member->size;
  ++count_;
  return member;
}

std::optional<std::vector<IndexedMember>> findIndexedMembers(
    std::span<const unsigned char> payload) {
  IndexWalk walk(payload);
  std::vector<IndexedMember> members;
  while (std::optional<IndexedMember> member = walk.next()) members.push_back(*member);
  if (!walk.complete()) return std::nullopt;
  return members;
}

}  // namespace zunk
