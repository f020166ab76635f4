// compress-payload INPUT OUTPUT MTIME
//
// Build tool: compresses the application into the one gzip member that the
// installer embeds, at libdeflate's strongest level. The header names the
// file "zunk" and carries MTIME instead of the input's time, so that the same
// input always gives the same bytes.

#include <libdeflate.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kLevel = 12;

void putLe32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

int die(const std::string& message) {
  std::fprintf(stderr, "compress-payload: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return die("usage: compress-payload INPUT OUTPUT MTIME");
  const std::string input = argv[1], output = argv[2];
  char* end = nullptr;
  errno = 0;
  unsigned long long mtime = std::strtoull(argv[3], &end, 10);
  if (errno != 0 || *end != '\0' || end == argv[3] || mtime > UINT32_MAX) {
    return die("MTIME must be a number of seconds that fits in 32 bits: " + std::string(argv[3]));
  }

  std::ifstream in(input, std::ios::binary);
  if (!in) return die("cannot read " + input + ": " + std::strerror(errno));
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return die("cannot read " + input);

  libdeflate_compressor* compressor = libdeflate_alloc_compressor(kLevel);
  if (compressor == nullptr) return die("cannot start the compressor");

  // RFC 1952 header: deflate, FNAME set, the fixed time, XFL 2 (slowest and
  // strongest), OS 3 (Unix), then the zero-terminated name.
  std::vector<unsigned char> gz = {0x1f, 0x8b, 8, 0x08};
  putLe32(gz, static_cast<uint32_t>(mtime));
  gz.insert(gz.end(), {2, 3, 'z', 'u', 'n', 'k', 0});

  size_t headerSize = gz.size();
  size_t bound = libdeflate_deflate_compress_bound(compressor, data.size());
  gz.resize(headerSize + bound);
  size_t packed = libdeflate_deflate_compress(compressor, data.data(), data.size(),
                                              gz.data() + headerSize, bound);
  libdeflate_free_compressor(compressor);
  if (packed == 0) return die("compression failed");
  gz.resize(headerSize + packed);
  putLe32(gz, libdeflate_crc32(0, data.data(), data.size()));
  putLe32(gz, static_cast<uint32_t>(data.size()));  // ISIZE: the length modulo 2^32

  // Written aside and renamed, so an interrupted build leaves no short payload.
  const std::string partial = output + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(gz.data()), static_cast<std::streamsize>(gz.size()));
    out.close();
    if (!out) return die("cannot write " + partial);
  }
  if (std::rename(partial.c_str(), output.c_str()) != 0) {
    return die("cannot rename " + partial + " to " + output + ": " + std::strerror(errno));
  }
  return 0;
}
