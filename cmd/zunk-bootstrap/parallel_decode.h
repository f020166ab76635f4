// Decoding an indexed payload on several threads. Each thread takes a free
// member buffer and the next member in stream order, decodes the member into
// the buffer and checks it against its header and trailer; the decoded
// members are written at their places in the file by one thread at a time,
// whichever is free, while a thread of WriteBehind keeps the disk busy with
// what has been written. The threads live only inside decodeInto.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "error.h"
#include "indexed_payload.h"
#include "payload.h"

namespace zunk {

// The threads to decode on: one per CPU this process may use, at most 8.
size_t decodeThreads();

class ParallelDecoder {
 public:
  // Allocates what the decoding needs: members.size() must be at least 1,
  // and threads at least 1 (fewer are started when there are fewer members,
  // or fewer buffers). The buffers, one a thread but at most 4 MiB in all
  // whatever their number, bound how many members are decoded or waiting at
  // once.
  static Result<ParallelDecoder> prepare(Payload payload, std::vector<IndexedMember> members,
                                         size_t threads);

  // Decodes every member into fd at its offset; path names fd in messages.
  // When several members fail, the first in stream order is reported. The
  // payload's pages are given back as its members are decoded.
  Result<> decodeInto(int fd, std::string_view path);

  ParallelDecoder(ParallelDecoder&&) noexcept;
  ParallelDecoder& operator=(ParallelDecoder&&) noexcept;
  ~ParallelDecoder();

 private:
  struct State;
  explicit ParallelDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zunk
