// Decoding an indexed payload on several threads. Each thread takes the next
// member in stream order, decodes it into a buffer of its own, checks it
// against its header and trailer, and writes it at its place in the file.
// The threads live only inside decodeInto.
#pragma once

#include <libdeflate.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "indexed_payload.h"

namespace zunk {

class ParallelDecoder {
 public:
  // Allocates what the threads need, one set per thread: as many threads as
  // CPUs this process may use, at most 8 and at most one per member. When
  // releaseInput is set, each member's pages of payload are given back to
  // the system once decoded (for a payload mapped from the executable).
  static Result<ParallelDecoder> prepare(std::span<const unsigned char> payload,
                                         std::vector<IndexedMember> members, bool releaseInput);

  // Decodes every member into fd at its offset; path names fd in messages.
  // When several members fail, the first in stream order is reported.
  Result<> decodeInto(int fd, std::string_view path);

 private:
  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  struct Worker {
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor;
    std::vector<unsigned char> buffer;
  };
  struct Run;

  ParallelDecoder(std::span<const unsigned char> payload, std::vector<IndexedMember> members,
                  bool releaseInput)
      : payload_(payload), members_(std::move(members)), releaseInput_(releaseInput) {}

  Result<> decodeMember(const IndexedMember& member, size_t number, Worker& worker, int fd,
                        std::string_view path) const;
  void work(Run& run, Worker& worker) const;

  std::span<const unsigned char> payload_;
  std::vector<IndexedMember> members_;
  bool releaseInput_;
  std::vector<Worker> workers_;
};

}  // namespace zunk
