// A libFuzzer target over the payload readers: every input is read by zlib
// itself, as an indexed payload (decoded on several threads), by our zlib
// reader, by the installer's extraction (whichever way it takes) and by
// check-inputs. Whatever the readers accept must be exactly what zlib makes
// of the input, and check-inputs must never accept what the extraction
// refuses. Anything else must fail cleanly.

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "checks.h"
#include "files.h"
#include "gzip_reader.h"
#include "indexed_payload.h"
#include "parallel_decode.h"
#include "payload_decoder.h"

namespace {

// Larger outputs are not compared; the readers that stream still run on them.
constexpr size_t kMaxCompared = 64 << 20;

struct ZlibReading {
  enum class Status { accepted, refused, tooLarge } status;
  std::string out;
};

// zlib's own reading of the input: members one after another, each checked,
// nothing else after the last.
ZlibReading zlibReading(std::span<const unsigned char> in) {
  ZlibReading reading{ZlibReading::Status::refused, {}};
  z_stream s{};
  if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) return reading;
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  char buffer[65536];
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    int code = inflate(&s, Z_NO_FLUSH);
    reading.out.append(buffer, sizeof buffer - s.avail_out);
    if (reading.out.size() > kMaxCompared) {
      reading.status = ZlibReading::Status::tooLarge;
      break;
    }
    if (code == Z_STREAM_END) {
      if (s.avail_in == 0) {
        reading.status = ZlibReading::Status::accepted;
        break;
      }
      if (s.avail_in < 2 || s.next_in[0] != 0x1f || s.next_in[1] != 0x8b) break;
      if (inflateReset(&s) != Z_OK) break;
      continue;
    }
    if (code != Z_OK) break;
  }
  inflateEnd(&s);
  return reading;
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

zunk::Fd memoryFile() {
  zunk::Fd fd(::memfd_create("fuzz", MFD_CLOEXEC));
  if (!fd.valid()) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const unsigned char> payload(data, size);
  const ZlibReading zlib = zlibReading(payload);
  auto require = [](bool holds) {
    if (!holds) std::abort();
  };
  auto asZlibReads = [&](const std::string& out) {
    return zlib.status == ZlibReading::Status::accepted && out == zlib.out;
  };

  if (auto members = zunk::findIndexedMembers(payload)) {
    uint64_t total = 0;
    for (const zunk::IndexedMember& m : *members) total += m.expandedSize;
    auto decoder = zunk::ParallelDecoder::prepare({payload}, std::move(*members), 3);
    if (decoder && total <= kMaxCompared) {
      const zunk::Fd fd = memoryFile();
      if (decoder->decodeInto(fd.get(), "memfd")) require(asZlibReads(contentOf(fd.get())));
    }
  }

  if (auto reader = zunk::GzipReader::open(payload)) {
    std::string out;
    unsigned char buffer[65536];
    for (;;) {
      auto n = reader->read(buffer);
      if (!n) break;
      if (*n == 0) {
        require(asZlibReads(out));
        break;
      }
      out.append(reinterpret_cast<const char*>(buffer), *n);
      if (out.size() > kMaxCompared) break;
    }
  }

  // What zlib stops short of, the readers that decode whole stop short of too.
  if (zlib.status == ZlibReading::Status::tooLarge) return 0;
  bool extracted = false;
  if (auto decoder = zunk::PayloadDecoder::prepare({payload})) {
    const zunk::Fd fd = memoryFile();
    if (decoder->decodeInto(fd.get(), "memfd")) {
      extracted = true;
      require(asZlibReads(contentOf(fd.get())));
    }
  }
  if (zunk::checkPayloadBytes(payload)) require(extracted);
  return 0;
}
