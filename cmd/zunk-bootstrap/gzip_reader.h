// Streaming gzip (RFC 1952) decompression over a byte sequence in memory.
#pragma once

#include <zlib.h>

#include <memory>
#include <span>

#include "error.h"

namespace zunk {

class GzipReader {
 public:
  // Reads and checks the first member's header before returning.
  static Result<GzipReader> open(std::span<const unsigned char> compressed);

  // Fills out with the next decompressed bytes and returns how many; 0 only
  // at the end of the last member, after its CRC-32 and length have been
  // checked. Members that follow one another are joined; anything else after
  // a member is an error.
  Result<size_t> read(std::span<unsigned char> out);

 private:
  // zlib keeps pointers to both, so they live on the heap and never move.
  struct Inflater {
    z_stream stream{};
    gz_header header{};
  };
  struct InflateEnd {
    void operator()(Inflater* inflater) const;
  };
  explicit GzipReader(std::unique_ptr<Inflater, InflateEnd> inflater,
                      std::span<const unsigned char> rest)
      : inflater_(std::move(inflater)), rest_(rest) {}

  void feed();

  std::unique_ptr<Inflater, InflateEnd> inflater_;
  std::span<const unsigned char> rest_;  // input not yet handed to zlib
  bool finished_ = false;
};

}  // namespace zunk
