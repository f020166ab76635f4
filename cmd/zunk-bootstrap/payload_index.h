// The indexed payload: how the build lays out the application's gzip stream
// so that a reader can find and size every member without decoding it.
//
// The stream is ordinary multi-member gzip (RFC 1952). The application is cut
// into members of kIndexedMemberExpandedSize expanded bytes (the last one
// holds the rest; an empty application is one empty member). Each header is
//
//   1f 8b 08 FLG  MTIME(4)  XFL=02 OS=03  XLEN(2)=12
//   'Z' 'I' LEN(2)=8  MEMBER_SIZE(4)  EXPANDED_SIZE(4)
//
// with every number little-endian. MEMBER_SIZE is the whole member's length,
// header through trailer, and EXPANDED_SIZE its decompressed length. FLG is
// FEXTRA for every member and FEXTRA|FNAME for the first, whose header goes
// on with the name "zunk\0" and whose MTIME is the build's time (0 in the
// others). Then come the raw deflate data, CRC-32 and ISIZE, as in any member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zunk {

inline constexpr size_t kIndexedMemberExpandedSize = 1024 * 1024;

inline constexpr unsigned char kGzipFlagExtra = 0x04;  // FEXTRA
inline constexpr unsigned char kGzipFlagName = 0x08;   // FNAME
inline constexpr unsigned char kGzipXflSlowest = 2;
inline constexpr unsigned char kGzipOsUnix = 3;

inline constexpr unsigned char kIndexSubfieldId1 = 'Z';
inline constexpr unsigned char kIndexSubfieldId2 = 'I';
inline constexpr uint16_t kIndexSubfieldLength = 8;   // LEN: the two sizes
inline constexpr uint16_t kIndexExtraLength = 4 + 8;  // XLEN: one subfield

// Offsets within a member's header.
inline constexpr size_t kIndexFlagsOffset = 3;
inline constexpr size_t kIndexMtimeOffset = 4;
inline constexpr size_t kIndexExtraOffset = 12;  // the subfield, after XLEN
inline constexpr size_t kIndexMemberSizeOffset = 16;
inline constexpr size_t kIndexExpandedSizeOffset = 20;
// The header without a name; the first member's name follows it.
inline constexpr size_t kIndexHeaderSize = 24;

// The first member's FNAME, stored with its terminating zero byte.
inline constexpr std::string_view kPayloadName = "zunk";

inline constexpr size_t kGzipTrailerSize = 8;  // CRC-32, ISIZE

// gzip's numbers are little-endian.
constexpr uint32_t loadLe16(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
constexpr uint32_t loadLe32(const unsigned char* p) { return loadLe16(p) | loadLe16(p + 2) << 16; }

}  // namespace zunk
