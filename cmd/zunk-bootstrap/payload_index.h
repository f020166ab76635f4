// The indexed payload: how the build lays out the application's gzip stream
// so that a reader can find and size every member without decoding it, and
// the one encoder and decoder of a member's header that every reader and
// writer of it uses (the compressor, the installer, the input checks, the
// test payloads and the tests).
//
// The stream is ordinary multi-member gzip (RFC 1952), which gzip -dc, pigz
// -dc and zlib read unchanged. The application is cut into members of
// kIndexedMemberExpandedSize expanded bytes (the last one holds the rest; an
// empty application is one empty member), each compressed by libdeflate at
// its strongest level, on every CPU the build may use. A member depends only
// on its own bytes and its place, so any number of threads and any build
// directory give the same bytes. Each header is
//
//   1f 8b 08 FLG  MTIME(4)  XFL=02 OS=03  XLEN(2)=12
//   'Z' 'I' LEN(2)=8  MEMBER_SIZE(4)  EXPANDED_SIZE(4)
//
// with every number little-endian. MEMBER_SIZE is the whole member's length,
// header through trailer, and EXPANDED_SIZE its decompressed length. FLG is
// FEXTRA for every member and FEXTRA|FNAME for the first, whose header goes
// on with the name "zunk\0" and whose MTIME is the build's time
// (SOURCE_DATE_EPOCH, 0 in the others). Then come the raw deflate data,
// CRC-32 and ISIZE, as in any member.
//
// A reader trusts the index only when every member carries exactly one "ZI"
// subfield, 8 bytes long, and the sizes lead from one header to the next and
// to the end of the stream; a member with two "ZI" subfields carries none,
// since nothing says which to believe. Any other gzip stream is read whole by
// zlib, so an index can make reading faster but never makes a valid stream
// unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zunk {

inline constexpr size_t kIndexedMemberExpandedSize = 1024 * 1024;

// The first member's FNAME, stored with its terminating zero byte.
inline constexpr std::string_view kPayloadName = "zunk";

inline constexpr size_t kGzipTrailerSize = 8;  // CRC-32, ISIZE

// What a member's index subfield says of it.
struct MemberIndex {
  uint32_t memberSize;    // header through trailer
  uint32_t expandedSize;  // what its data decodes to
};

// The header of an indexed member as the build writes it.
struct IndexedHeader {
  bool first;      // the first member: named, and with the build's time
  uint32_t mtime;  // written in the first member only
  MemberIndex index;
};

// How many bytes encodeIndexedHeader writes.
size_t indexedHeaderSize(bool first);
// Writes header into the first indexedHeaderSize(header.first) bytes of out.
void encodeIndexedHeader(const IndexedHeader& header, std::span<unsigned char> out);

// What any gzip member's header says, as far as a reader of the index needs.
struct MemberHeader {
  uint32_t mtime;
  std::string_view name;  // FNAME without its zero byte; empty when there is none
  bool headerCrc;         // FHCRC: the header's CRC-16 comes before the data
  size_t dataOffset;      // where the deflate data starts, from the member's start
  size_t indexSubfields;  // how many extra subfields are named "ZI"
  // The sizes, when the extra field's subfields all fit in it and exactly
  // one is named "ZI", with the 8 bytes the layout gives it.
  std::optional<MemberIndex> index;
};

// The header at the start of member; none when it is cut short, does not
// start a deflate member or sets a reserved flag. Nothing is checked against
// the data that follows.
std::optional<MemberHeader> decodeMemberHeader(std::span<const unsigned char> member);

// gzip's numbers are little-endian.
constexpr uint32_t loadLe16(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
constexpr uint32_t loadLe32(const unsigned char* p) { return loadLe16(p) | loadLe16(p + 2) << 16; }
void storeLe16(unsigned char* p, uint32_t v);
void storeLe32(unsigned char* p, uint32_t v);

}  // namespace zunk
