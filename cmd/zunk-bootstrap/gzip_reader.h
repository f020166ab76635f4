// Streaming gzip (RFC 1952) decompression over a byte sequence in memory.
#pragma once

#include <cstddef>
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

  // How many bytes of the stream have been read: the reader needs none of
  // them again.
  size_t consumed() const;

 private:
  // zlib's state; zlib keeps pointers into it, so it lives on the heap and
  // never moves.
  struct Inflater;
  struct InflateEnd {
    void operator()(Inflater* inflater) const;
  };
  explicit GzipReader(std::unique_ptr<Inflater, InflateEnd> inflater,
                      std::span<const unsigned char> compressed)
      : inflater_(std::move(inflater)), rest_(compressed), size_(compressed.size()) {}

  void feed();

  std::unique_ptr<Inflater, InflateEnd> inflater_;
  std::span<const unsigned char> rest_;  // input not yet handed to zlib
  size_t size_;                          // of the whole stream
  bool finished_ = false;
};

}  // namespace zunk
