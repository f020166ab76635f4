// Decoding the payload into a file: an indexed payload on several threads,
// any other gzip stream by zlib in one pass through a bounded buffer. Either
// way the payload's pages are given back as they are read, when they may be.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "error.h"
#include "gzip_reader.h"
#include "parallel_decode.h"
#include "payload.h"

namespace zunk {

class PayloadDecoder {
 public:
  // Makes ready what the decoding needs before any file exists, so that a
  // payload that cannot even start, or memory that runs out, leaves nothing.
  static Result<PayloadDecoder> prepare(Payload payload);

  // Decodes the whole payload into fd; path names fd in messages.
  Result<> decodeInto(int fd, std::string_view path);

 private:
  PayloadDecoder(Payload payload, std::optional<ParallelDecoder> parallel,
                 std::optional<GzipReader> zlib);

  Payload payload_;
  std::optional<ParallelDecoder> parallel_;
  std::optional<GzipReader> zlib_;
  std::vector<unsigned char> buffer_;  // for zlib
};

}  // namespace zunk
