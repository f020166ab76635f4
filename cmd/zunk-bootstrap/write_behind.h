// Keeping the disk busy while a file is written from its start on. A thread
// of its own follows the writer: it starts the write-back of each stretch
// written and, every few stretches, flushes what has been written to the
// disk, so that the disk works while the writer goes on and the final sync
// finds little left to do. Starting the write-back alone is not enough where
// the disk's cache holds what it is sent and writes it out only when told to
// (a virtual disk whose host keeps it, a drive with a large write cache):
// there the flush is the work, and made once at the end it waits for all of
// it. None of this takes the final sync's place: that stays the writer's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "joined_threads.h"

namespace zunk {

class WriteBehind {
 public:
  // Follows fd, which path names in messages. Where no thread can be started
  // nothing is asked early, and the final sync does it all.
  WriteBehind(int fd, std::string_view path);
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Stops following, as finish does, and leaves its result unread: for a
  // writer that has failed anyway.
  ~WriteBehind();

  // Everything before offset has been written.
  void written(uint64_t offset);

  // Stops following the file once a flush under way has come back. An error
  // when a flush failed: the data may then not be on the disk, and the final
  // sync on the same descriptor need not say so again.
  Result<> finish();

 private:
  void follow();

  int fd_;
  std::string path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t written_ = 0;  // under mutex_, as the two below
  bool over_ = false;
  std::optional<Error> error_;
  const std::function<void()> body_ = [this] { follow(); };
  // Last, so that it is joined before anything it uses goes.
  JoinedThreads thread_;
};

}  // namespace zunk
