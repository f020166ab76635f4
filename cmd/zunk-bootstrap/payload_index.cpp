/*
 * Encodes and decodes the gzip member headers of the indexed payload. encodeIndexedHeader writes
 * one fixed layout, named and timestamped only for the first member. decodeMemberHeader parses any
 * RFC 1952 header. It counts the "ZI" subfields and yields the sizes only when the extra field is
 * whole and exactly one such subfield is present. Both share the same constants, so the layout the
 * encoder writes is the layout the decoder looks for.
 */
#include "payload_index.h"

#include <cstring>

namespace zunk {
namespace {

constexpr unsigned char kGzipId1 = 0x1f, kGzipId2 = 0x8b, kDeflate = 8;
constexpr unsigned char kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08,
                        kFlagComment = 0x10, kFlagsReserved = 0xe0;
constexpr unsigned char kXflSlowest = 2, kOsUnix = 3;
constexpr size_t kFixedHeaderSize = 10;    // up to OS
constexpr size_t kSubfieldHeaderSize = 4;  // SI1 SI2 LEN(2)
constexpr unsigned char kIndexId1 = 'Z', kIndexId2 = 'I';
constexpr uint16_t kIndexSubfieldLength = 8;  // the two sizes
constexpr size_t kIndexExtraLength = kSubfieldHeaderSize + kIndexSubfieldLength;
// The header without a name; the first member's name follows it.
constexpr size_t kIndexedHeaderSize = kFixedHeaderSize + 2 + kIndexExtraLength;

// The end of the zero-terminated field starting at at, past its zero; none
// when it runs off the end.
std::optional<size_t> skipString(std::span<const unsigned char> b, size_t at) {
  // The scan stops at the first zero byte. If none is found before b's end, the field is
  // unterminated.
  for (; at < b.size(); ++at) {
    if (b[at] == 0) return at + 1;
  }
  return std::nullopt;
}

}  // namespace

void storeLe16(unsigned char* p, uint32_t v) {
  // The casts keep only the low 16 bits of v. For example, 0x1234 stores as 34 12.
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void storeLe32(unsigned char* p, uint32_t v) {
  // For example, 0x01020304 stores as 04 03 02 01.
  storeLe16(p, v & 0xffff);
  storeLe16(p + 2, v >> 16);
}

size_t indexedHeaderSize(bool first) {
  // 10 fixed bytes, 2 of XLEN and 12 of extra make 24. The first member adds "zunk" and its zero,
  // making 29.
  return kIndexedHeaderSize + (first ? kPayloadName.size() + 1 : 0);
}

void encodeIndexedHeader(const IndexedHeader& header, std::span<unsigned char> out) {
  unsigned char* h = out.first(indexedHeaderSize(header.first)).data();
  h[0] = kGzipId1;
  h[1] = kGzipId2;
  h[2] = kDeflate;
  h[3] = header.first ? kFlagExtra | kFlagName : kFlagExtra;
  // Every member but the first carries an MTIME of 0.
  storeLe32(h + 4, header.first ? header.mtime : 0);
  h[8] = kXflSlowest;
  h[9] = kOsUnix;
  // XLEN is 12: the 4-byte subfield header plus the two 4-byte sizes.
  storeLe16(h + 10, kIndexExtraLength);
  unsigned char* subfield = h + kFixedHeaderSize + 2;
  subfield[0] = kIndexId1;
  subfield[1] = kIndexId2;
  storeLe16(subfield + 2, kIndexSubfieldLength);
  storeLe32(subfield + 4, header.index.memberSize);
  storeLe32(subfield + 8, header.index.expandedSize);
  if (header.first) {
    std::memcpy(h + kIndexedHeaderSize, kPayloadName.data(), kPayloadName.size());
    h[kIndexedHeaderSize + kPayloadName.size()] = 0;
  }
}

std::optional<MemberHeader> decodeMemberHeader(std::span<const unsigned char> member) {
  // A header with any reserved flag set is refused outright rather than read past.
  if (member.size() < kFixedHeaderSize || member[0] != kGzipId1 || member[1] != kGzipId2 ||
      member[2] != kDeflate || (member[3] & kFlagsReserved) != 0) {
    return std::nullopt;
  }
  const unsigned char flags = member[3];
  // The fields are, in order: mtime, name, headerCrc, dataOffset, indexSubfields, index.
  MemberHeader header{loadLe32(&member[4]), {}, (flags & kFlagHeaderCrc) != 0, 0, 0, {}};
  size_t at = kFixedHeaderSize;
  if (flags & kFlagExtra) {
    if (member.size() < at + 2) return std::nullopt;
    // end is one past the extra field. With XLEN 12 at offset 10, end is 24.
    const size_t end = at + 2 + loadLe16(&member[at]);
    if (end > member.size()) return std::nullopt;
    bool whole = true;
    std::optional<MemberIndex> index;
    // Fewer than four bytes left over are no subfield; one that runs past
    // the field leaves the rest unread, and no sizes to trust.
    for (at += 2; at + kSubfieldHeaderSize <= end;) {
      const size_t length = loadLe16(&member[at + 2]);
      // A subfield that overruns the field ends the scan. Any sizes already read are then dropped
      // by the whole check.
      if (at + kSubfieldHeaderSize + length > end) {
        whole = false;
        break;
      }
      if (member[at] == kIndexId1 && member[at + 1] == kIndexId2) {
        ++header.indexSubfields;
        // Every "ZI" subfield counts toward indexSubfields, whatever its length. Only an 8-byte
        // one gives sizes.
        if (length == kIndexSubfieldLength) {
          index = MemberIndex{loadLe32(&member[at + 4]), loadLe32(&member[at + 8])};
        }
      }
      at += kSubfieldHeaderSize + length;
    }
    // With two "ZI" subfields, index may hold the last one's sizes, but header.index stays empty.
    if (whole && header.indexSubfields == 1) header.index = index;
    // Jumping to end skips any leftover bytes too short to form a subfield.
    at = end;
  }
  if (flags & kFlagName) {
    const std::optional<size_t> end = skipString(member, at);
    if (!end) return std::nullopt;
    header.name = std::string_view(reinterpret_cast<const char*>(&member[at]), *end - 1 - at);
    at = *end;
  }
  if (flags & kFlagComment) {
    const std::optional<size_t> end = skipString(member, at);
    if (!end) return std::nullopt;
    at = *end;
  }
  // The CRC-16 is skipped, not checked.
  if (header.headerCrc) at += 2;
  // The check comes after adding the optional 2 bytes, so a header cut inside its CRC is refused.
  if (at > member.size()) return std::nullopt;
  header.dataOffset = at;
  return header;
}

}  // namespace zunk
