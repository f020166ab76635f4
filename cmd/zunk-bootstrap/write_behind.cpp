#include "write_behind.h"

#include "files.h"

namespace zunk {
namespace {

// How much is written before its write-back is started: an indexed
// payload's member, so both decoders keep the disk busy alike.
constexpr uint64_t kWriteBackStretch = 1024 * 1024;
// How much write-back is started between two flushes, at the least. A flush
// also waits for what it covers, so the next one starts only after it has
// come back; flushing more often saved nothing, and each flush may cost a
// disk a commit of its journal.
constexpr uint64_t kFlushStretch = 4 * kWriteBackStretch;

}  // namespace

WriteBehind::WriteBehind(int fd, std::string_view path) : fd_(fd), path_(path) {
  (void)thread_.start(body_);
}

WriteBehind::~WriteBehind() { (void)finish(); }

void WriteBehind::written(uint64_t offset) {
  const std::lock_guard lock(mutex_);
  if (offset <= written_) return;
  written_ = offset;
  changed_.notify_one();
}

Result<> WriteBehind::finish() {
  {
    const std::lock_guard lock(mutex_);
    over_ = true;
    changed_.notify_one();
  }
  thread_.join();
  if (error_) return std::unexpected(*error_);
  return {};
}

void WriteBehind::follow() {
  uint64_t asked = 0;                   // write-back started before this
  uint64_t flushedTo = 0;               // what the last flush covered
  bool writeBack = true, flush = true;  // while the file system takes them
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return over_ || written_ >= asked + kWriteBackStretch; });
    // What is left at the end is the final sync's.
    if (over_) return;
    const uint64_t upTo = written_;
    lock.unlock();
    if (writeBack) writeBack = startWriteBack(fd_, asked, upTo - asked);
    asked = upTo;
    Result<bool> flushed = flush;
    if (flush && asked - flushedTo >= kFlushStretch) {
      flushed = flushWritten(fd_, path_);
      flushedTo = asked;
    }
    lock.lock();
    if (!flushed) {
      error_ = flushed.error();
      return;
    }
    flush = *flushed;
  }
}

}  // namespace zunk
