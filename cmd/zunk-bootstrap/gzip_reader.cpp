/*
 * Decompresses a gzip stream held in memory through zlib, one chunk of the caller's size at a
 * time. open checks the first member's header and returns a reader whose heap-held Inflater keeps
 * zlib's state. read then alternates between feed, which hands zlib the next slice of rest_ once
 * its input is used up, and inflate, resetting zlib at each member boundary. consumed works out
 * from size_, rest_ and zlib's unread input how far into the stream zlib has got.
 */
#include "gzip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

namespace zunk {
namespace {

constexpr int kGzipOnly = 16 + MAX_WBITS;  // zlib: expect a gzip wrapper, largest window

bool startsMember(std::span<const unsigned char> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

std::unexpected<Error> zlibFail(const z_stream& stream, int code) {
  // zlib's own message is preferred; without one, the code is reported as a number.
  if (stream.msg != nullptr) return fail(std::string("gzip: ") + stream.msg);
  if (code == Z_MEM_ERROR) return fail("gzip: out of memory");
  return fail("gzip: error " + std::to_string(code));
}

}  // namespace

struct GzipReader::Inflater {
  z_stream stream{};
  gz_header header{};
};

void GzipReader::InflateEnd::operator()(Inflater* inflater) const {
  // inflateEnd frees zlib's internal buffers before the struct that holds the stream is deleted.
  inflateEnd(&inflater->stream);
  delete inflater;
}

void GzipReader::feed() {
  z_stream& s = inflater_->stream;
  // It refills only when zlib has used all it was given, since moving next_in earlier would skip
  // unread bytes.
  if (s.avail_in != 0 || rest_.empty()) return;
  // avail_in is a uInt, so input larger than UINT_MAX is handed over in slices.
  size_t n = std::min<size_t>(rest_.size(), UINT_MAX);
  s.next_in = const_cast<Bytef*>(rest_.data());
  s.avail_in = static_cast<uInt>(n);
  rest_ = rest_.subspan(n);
}

Result<GzipReader> GzipReader::open(std::span<const unsigned char> compressed) {
  if (!startsMember(compressed)) return fail("gzip: not a gzip stream");
  std::unique_ptr<Inflater, InflateEnd> inflater(new Inflater);
  z_stream& s = inflater->stream;
  gz_header& header = inflater->header;
  if (int code = inflateInit2(&s, kGzipOnly); code != Z_OK) return zlibFail(s, code);
  // header is registered so that header.done tells when zlib has read past the whole header.
  inflateGetHeader(&s, &header);
  GzipReader reader(std::move(inflater), compressed);

  // Let zlib read as far as the first byte it would have to write: that takes
  // it through the whole header, checking it on the way.
  unsigned char none = 0;
  s.next_out = &none;
  s.avail_out = 0;
  while (header.done == 0) {
    reader.feed();
    if (s.avail_in == 0) return fail("gzip: unexpected end of stream");
    int code = inflate(&s, Z_NO_FLUSH);
    if (code == Z_STREAM_END) break;
    if (code == Z_BUF_ERROR) return fail("gzip: unexpected end of stream");
    if (code != Z_OK) return zlibFail(s, code);
  }
  return reader;
}

Result<size_t> GzipReader::read(std::span<unsigned char> out) {
  if (finished_ || out.empty()) return 0;
  z_stream& s = inflater_->stream;
  s.next_out = out.data();
  // The length is capped at UINT_MAX to fit zlib's uInt; a larger out is then only partly filled.
  s.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), UINT_MAX));
  while (s.avail_out != 0) {
    feed();
    int code = inflate(&s, Z_NO_FLUSH);
    if (code == Z_STREAM_END) {
      // It refills first, so the check for another member sees the next bytes even when the last
      // slice ended exactly at this member's end.
      feed();
      if (s.avail_in == 0) {
        finished_ = true;
        break;
      }
      std::span<const unsigned char> next(s.next_in, s.avail_in);
      if (!startsMember(next)) return fail("gzip: invalid data after the end of a member");
      if (int reset = inflateReset(&s); reset != Z_OK) return zlibFail(s, reset);
      continue;
    }
    // Z_BUF_ERROR with all input used and none left means the stream ends inside a member; with
    // input still left it is only a pause.
    if (code == Z_BUF_ERROR && s.avail_in == 0 && rest_.empty()) {
      return fail("gzip: unexpected end of stream");
    }
    if (code != Z_OK && code != Z_BUF_ERROR) return zlibFail(s, code);
  }
  return out.size() - s.avail_out;
}

// A 100-byte stream with 60 bytes handed out and 5 of them still unread by zlib gives 100 - 40 - 5
// = 55.
size_t GzipReader::consumed() const { return size_ - rest_.size() - inflater_->stream.avail_in; }

}  // namespace zunk
