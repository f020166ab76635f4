// A libFuzzer target over the payload reader: every input is tried as an
// indexed payload (decoded on several threads) and as a plain gzip stream
// (decoded by our zlib reader), and whatever either accepts must be exactly
// what zlib itself makes of the input. Anything else must fail cleanly.

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "gzip_reader.h"
#include "indexed_payload.h"
#include "parallel_decode.h"

namespace {

// Larger outputs are not compared; the readers still run on them.
constexpr size_t kMaxCompared = 64 << 20;

// zlib's own reading of the input: members one after another, each checked,
// nothing else after the last; none when zlib refuses it or it is too large.
std::optional<std::string> zlibReading(std::span<const unsigned char> in) {
  std::string out;
  z_stream s{};
  if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  char buffer[65536];
  std::optional<std::string> result;
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    int code = inflate(&s, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - s.avail_out);
    if (out.size() > kMaxCompared) break;
    if (code == Z_STREAM_END) {
      if (s.avail_in == 0) {
        result = std::move(out);
        break;
      }
      if (s.avail_in < 2 || s.next_in[0] != 0x1f || s.next_in[1] != 0x8b) break;
      if (inflateReset(&s) != Z_OK) break;
      continue;
    }
    if (code != Z_OK) break;
  }
  inflateEnd(&s);
  return result;
}

std::string contentOf(int fd) {
  std::string content;
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return content;
    content.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const unsigned char> payload(data, size);
  const std::optional<std::string> expected = zlibReading(payload);

  if (auto members = zunk::findIndexedMembers(payload)) {
    uint64_t total = 0;
    for (const zunk::IndexedMember& m : *members) total += m.expandedSize;
    auto decoder = zunk::ParallelDecoder::prepare({payload}, std::move(*members), 3);
    if (decoder && total <= kMaxCompared) {
      const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
      if (fd < 0) std::abort();
      if (decoder->decodeInto(fd, "memfd")) {
        if (!expected || contentOf(fd) != *expected) std::abort();
      }
      ::close(fd);
    }
  }

  if (auto reader = zunk::GzipReader::open(payload)) {
    std::string out;
    unsigned char buffer[65536];
    for (;;) {
      auto n = reader->read(buffer);
      if (!n) break;
      if (*n == 0) {
        if (!expected || out != *expected) std::abort();
        break;
      }
      out.append(reinterpret_cast<const char*>(buffer), *n);
      if (out.size() > kMaxCompared) break;
    }
  }
  return 0;
}
