// make-test-payloads APP OUTDIR
// make-test-payloads --incompressible OUTFILE
//
// Writes the gzip streams that the test installers embed: well-formed ones
// that exercise the less common parts of the format, and broken ones that
// the installer must refuse without touching the target. The second form
// writes one of 16 MiB of bytes that do not compress, for an installer that
// is almost all payload; it is kept apart from the others, which the
// fuzzer starts from.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// The application cut into members of chunk bytes, each carrying the index
// subfield with its own size and expanded size, as the build makes them.
std::vector<Bytes> indexedMembers(const Bytes& data, size_t chunk) {
  std::vector<Bytes> members;
  for (size_t at = 0; at < data.size(); at += chunk) {
    const Bytes piece(data.begin() + static_cast<long>(at),
                      data.begin() + static_cast<long>(std::min(data.size(), at + chunk)));
    const Bytes body = rawDeflate(piece);
    Bytes out = {0x1f, 0x8b, 8, FEXTRA};
    putLe32(out, 0);
    out.insert(out.end(), {2, 3});
    putLe16(out, 12);
    out.insert(out.end(), {'Z', 'I'});
    putLe16(out, 8);
    putLe32(out, static_cast<uint32_t>(24 + body.size() + 8));
    putLe32(out, static_cast<uint32_t>(piece.size()));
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

// Sets the index subfield's sizes of a member made by indexedMembers.
void setIndex(Bytes& member, uint32_t size, uint32_t expanded) {
  Bytes fields;
  putLe32(fields, size);
  putLe32(fields, expanded);
  std::copy(fields.begin(), fields.end(), member.begin() + 16);
}

uint32_t le32At(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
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

bool save(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-test-payloads APP OUTDIR | --incompressible OUTFILE\n");
    return 2;
  }
  if (std::string(argv[1]) == "--incompressible") {
    if (save(argv[2], joined(indexedMembers(incompressible(16 << 20), 1 << 20)))) return 0;
    std::fprintf(stderr, "make-test-payloads: cannot write %s\n", argv[2]);
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  Bytes app((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  setIndex(longer[1], le32At(longer[1], 16), kChunk - 1);
  setIndex(shorter[1], le32At(shorter[1], 16), kChunk + 1);
  // One byte too many after member 4, and its size says so.
  setIndex(gap[3], le32At(gap[3], 16) + 1, kChunk);
  gap[3].push_back(0);
  // A small one, for the fuzzer to start from.
  const Bytes indexedSmall = joined(indexedMembers(app, 4096));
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
