// make-test-payloads APP OUTDIR
// make-test-payloads --incompressible OUTFILE
// make-test-payloads --padded APP OUTFILE
//
// Writes the gzip streams that the test installers embed: well-formed ones
// that exercise the less common parts of the format, and broken ones that
// the installer must refuse without touching the target. The second form
// writes one of 16 MiB of bytes that do not compress, for an installer that
// is almost all payload; it is kept apart from the others, which the
// fuzzer starts from. The third writes an application of about 24 MB for
// the build to compress: APP followed by 12 MiB of bytes that do not
// compress and 11 MiB of text that does; APP still runs as it did.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "payload_index.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10;

void putLe16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

void putLe32(Bytes& out, uint32_t v) {
  putLe16(out, v & 0xffff);
  putLe16(out, v >> 16);
}

Bytes rawDeflate(const Bytes& data) {
  z_stream s{};
  deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&s, data.size()));
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// One gzip member; flags choose the optional header fields.
Bytes member(const Bytes& data, unsigned char flags = 0) {
  Bytes out = {0x1f, 0x8b, 8, flags};
  putLe32(out, 0);
  out.insert(out.end(), {0, 3});
  if (flags & FEXTRA) {
    const std::string extra = "ZK\x05\x00hello";  // one subfield, "ZK", of 5 bytes
    putLe16(out, static_cast<uint32_t>(extra.size()));
    out.insert(out.end(), extra.begin(), extra.end());
  }
  if (flags & FNAME) out.insert(out.end(), {'z', 'u', 'n', 'k', 0});
  if (flags & FCOMMENT) {
    const std::string comment = "a comment the reader must skip";
    out.insert(out.end(), comment.begin(), comment.end());
    out.push_back(0);
  }
  if (flags & FHCRC) putLe16(out, crc32(0, out.data(), static_cast<uInt>(out.size())) & 0xffff);
  Bytes body = rawDeflate(data);
  out.insert(out.end(), body.begin(), body.end());
  putLe32(out, crc32(0, data.data(), static_cast<uInt>(data.size())));
  putLe32(out, static_cast<uint32_t>(data.size()));
  return out;
}

// The header of a member that is not the first, with the index subfield.
Bytes indexedHeader(uint32_t size, uint32_t expanded) {
  Bytes header(zunk::indexedHeaderSize(false));
  zunk::encodeIndexedHeader({false, 0, {size, expanded}}, header);
  return header;
}

// The application cut into members of chunk bytes, each carrying the index
// subfield with its own size and expanded size, as the build makes them.
std::vector<Bytes> indexedMembers(const Bytes& data, size_t chunk) {
  std::vector<Bytes> members;
  for (size_t at = 0; at < data.size(); at += chunk) {
    const Bytes piece(data.begin() + static_cast<long>(at),
                      data.begin() + static_cast<long>(std::min(data.size(), at + chunk)));
    const Bytes body = rawDeflate(piece);
    const size_t size = zunk::indexedHeaderSize(false) + body.size() + zunk::kGzipTrailerSize;
    Bytes out = indexedHeader(static_cast<uint32_t>(size), static_cast<uint32_t>(piece.size()));
    out.insert(out.end(), body.begin(), body.end());
    putLe32(out, crc32(0, piece.data(), static_cast<uInt>(piece.size())));
    putLe32(out, static_cast<uint32_t>(piece.size()));
    members.push_back(out);
  }
  return members;
}

Bytes joined(const std::vector<Bytes>& members) {
  Bytes out;
  for (const Bytes& m : members) out.insert(out.end(), m.begin(), m.end());
  return out;
}

// What a member made by indexedMembers says of itself.
zunk::MemberIndex indexOf(const Bytes& member) { return *zunk::decodeMemberHeader(member)->index; }

// Sets the index subfield's sizes of a member made by indexedMembers.
void setIndex(Bytes& member, uint32_t size, uint32_t expanded) {
  const Bytes header = indexedHeader(size, expanded);
  std::copy(header.begin(), header.end(), member.begin());
}

// A member made by indexedMembers with a second index subfield after its
// own, whose expanded size is one byte short: two sizes, and nothing to say
// which is right.
Bytes withSecondIndex(const Bytes& member) {
  const size_t headerSize = zunk::indexedHeaderSize(false), extraStart = 12;
  const zunk::MemberIndex index = indexOf(member);
  const uint32_t size = index.memberSize + (headerSize - extraStart);
  const Bytes header = indexedHeader(size, index.expandedSize);
  const Bytes second = indexedHeader(size, index.expandedSize - 1);
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), second.begin() + extraStart, second.end());
  out[10] = static_cast<unsigned char>(2 * (headerSize - extraStart));  // XLEN
  out.insert(out.end(), member.begin() + static_cast<long>(headerSize), member.end());
  return out;
}

// Bytes that do not compress, the same on every run (splitmix64).
Bytes incompressible(size_t size) {
  Bytes out(size);
  uint64_t state = 0, z = 0;
  for (size_t at = 0; at < size; ++at) {
    if (at % 8 == 0) {
      z = state += 0x9e3779b97f4a7c15u;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
      z ^= z >> 31;
    }
    out[at] = static_cast<unsigned char>(z >> (8 * (at % 8)));
  }
  return out;
}

// Text that compresses well but not to nothing, like the data of a program.
Bytes repetitive(size_t size) {
  const std::string line = "zunk: an Agentic IDE; this line pads the test application.\n";
  Bytes out(size);
  for (size_t at = 0; at < size; ++at) {
    out[at] = static_cast<unsigned char>(line[(at + at / line.size()) % line.size()]);
  }
  return out;
}

Bytes readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool save(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const bool padded = argc == 4 && std::string(argv[1]) == "--padded";
  if (argc != 3 && !padded) {
    std::fprintf(stderr,
                 "usage: make-test-payloads APP OUTDIR | --incompressible OUTFILE | "
                 "--padded APP OUTFILE\n");
    return 2;
  }
  if (std::string(argv[1]) == "--incompressible") {
    if (save(argv[2], joined(indexedMembers(incompressible(16 << 20), 1 << 20)))) return 0;
    std::fprintf(stderr, "make-test-payloads: cannot write %s\n", argv[2]);
    return 1;
  }
  if (padded) {
    Bytes app = readWhole(argv[2]);
    if (app.size() < 1000) {
      std::fprintf(stderr, "make-test-payloads: cannot read %s\n", argv[2]);
      return 1;
    }
    const Bytes noise = incompressible(12 << 20), text = repetitive(11 << 20);
    app.insert(app.end(), noise.begin(), noise.end());
    app.insert(app.end(), text.begin(), text.end());
    if (save(argv[3], app)) return 0;
    std::fprintf(stderr, "make-test-payloads: cannot write %s\n", argv[3]);
    return 1;
  }
  Bytes app = readWhole(argv[1]);
  if (app.size() < 1000) {
    std::fprintf(stderr, "make-test-payloads: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string dir = argv[2];
  const Bytes good = member(app);

  Bytes badCrc = good;
  badCrc[badCrc.size() - 8] ^= 0xff;
  Bytes badLength = good;
  badLength[badLength.size() - 4] ^= 0x01;
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes trailing = good;
  for (char c : std::string("garbage")) trailing.push_back(static_cast<unsigned char>(c));
  Bytes halves = member(Bytes(app.begin(), app.begin() + static_cast<long>(app.size() / 3)));
  Bytes rest = member(Bytes(app.begin() + static_cast<long>(app.size() / 3), app.end()));
  halves.insert(halves.end(), rest.begin(), rest.end());
  const Bytes headerFields = member(app, FEXTRA | FNAME | FCOMMENT | FHCRC);
  // Large enough to take many writes, for faults in the middle of the copy.
  Bytes large;
  while (large.size() < 3 * 1024 * 1024) large.insert(large.end(), app.begin(), app.end());
  const Bytes largeMember = member(large);

  // Indexed payloads of the large application in 256 KiB members, and ones
  // whose data or index is wrong in one member (two for "indexed-two-bad").
  constexpr size_t kChunk = 256 * 1024;
  const std::vector<Bytes> members = indexedMembers(large, kChunk);
  std::vector<Bytes> badCrcMembers = members, badIsize = members, twoBad = members,
                     longer = members, shorter = members, gap = members;
  badCrcMembers[2][badCrcMembers[2].size() - 8] ^= 0xff;
  badIsize[2][badIsize[2].size() - 4] ^= 0x01;
  twoBad[1][twoBad[1].size() - 8] ^= 0xff;
  twoBad[4][twoBad[4].size() - 8] ^= 0xff;
  setIndex(longer[1], indexOf(longer[1]).memberSize, kChunk - 1);
  setIndex(shorter[1], indexOf(shorter[1]).memberSize, kChunk + 1);
  // One byte too many after member 4, and its size says so.
  setIndex(gap[3], indexOf(gap[3]).memberSize + 1, kChunk);
  gap[3].push_back(0);
  // A small one, for the fuzzer to start from.
  const std::vector<Bytes> smallMembers = indexedMembers(app, 4096);
  const Bytes indexedSmall = joined(smallMembers);
  // The large application three times over in members of 3 MiB, so that a
  // decoder has fewer member buffers than threads.
  Bytes wide;
  for (int i = 0; i < 3; ++i) wide.insert(wide.end(), large.begin(), large.end());
  const Bytes indexedWide = joined(indexedMembers(wide, 3 * 1024 * 1024));
  // The same program whole and in members of 256 KiB: long enough for the
  // disk to be flushed while it is written, on either path.
  const Bytes longMember = member(wide);
  const Bytes indexedLong = joined(indexedMembers(wide, kChunk));
  // Two members of 5 MiB, more than the decoder's buffers hold together: it
  // must still make one buffer and decode them in turn.
  constexpr size_t kHugeMember = 5 * 1024 * 1024;
  Bytes huge = wide;
  huge.insert(huge.end(), large.begin(), large.end());
  huge.resize(2 * kHugeMember);
  const Bytes indexedHuge = joined(indexedMembers(huge, kHugeMember));
  // The application, whose first member carries two index subfields.
  std::vector<Bytes> twoIndexes = indexedMembers(app, app.size() / 2 + 1);
  twoIndexes[0] = withSecondIndex(twoIndexes[0]);
  const Bytes indexedTwoSubfields = joined(twoIndexes);
  const Bytes indexed = joined(members), indexedBadCrc = joined(badCrcMembers),
              indexedBadIsize = joined(badIsize), indexedTwoBad = joined(twoBad),
              indexedLonger = joined(longer), indexedShorter = joined(shorter),
              indexedGap = joined(gap);

  struct {
    const char* name;
    const Bytes& bytes;
  } outputs[] = {
      {"bad-crc", badCrc},
      {"bad-length", badLength},
      {"truncated", truncated},
      {"trailing-garbage", trailing},
      {"not-gzip", app},
      {"two-members", halves},
      {"header-fields", headerFields},
      {"large", largeMember},
      {"indexed", indexed},
      {"indexed-small", indexedSmall},
      {"indexed-bad-crc", indexedBadCrc},
      {"indexed-bad-isize", indexedBadIsize},
      {"indexed-two-bad", indexedTwoBad},
      {"indexed-longer", indexedLonger},
      {"indexed-shorter", indexedShorter},
      {"indexed-gap", indexedGap},
      {"indexed-two-subfields", indexedTwoSubfields},
      {"indexed-wide", indexedWide},
      {"long", longMember},
      {"indexed-long", indexedLong},
      {"indexed-huge", indexedHuge},
  };
  if (!save(dir + "/large.raw", large)) {
    std::fprintf(stderr, "make-test-payloads: cannot write %s/large.raw\n", dir.c_str());
    return 1;
  }
  for (const auto& output : outputs) {
    if (!save(dir + "/" + output.name + ".gz", output.bytes)) {
      std::fprintf(stderr, "make-test-payloads: cannot write %s/%s.gz\n", dir.c_str(), output.name);
      return 1;
    }
  }
  return 0;
}
