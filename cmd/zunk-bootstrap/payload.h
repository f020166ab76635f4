// The payload as its decoders read it: its bytes, and whether the pages that
// hold them may be given back to the system once read.
#pragma once

#include <cstddef>
#include <span>

namespace zunk {

struct Payload {
  std::span<const unsigned char> bytes;
  // Mapped from our own executable: a page given back is read again from the
  // file if it is ever touched again, so the payload need not stay in memory
  // as it is read. Bytes in ordinary memory are never given back.
  bool pagesReleasable = false;
};

// Gives back the whole pages of payload.bytes[begin, end), when it may.
void releasePages(const Payload& payload, size_t begin, size_t end);

// Gives back the pages of a payload behind a reader as it moves on, so that
// memory does not grow with the payload.
class PagesBehind {
 public:
  explicit PagesBehind(Payload payload) : payload_(payload) {}
  // The reader needs nothing before offset any more.
  void passed(size_t offset);

 private:
  Payload payload_;
  size_t passed_ = 0;
};

}  // namespace zunk
