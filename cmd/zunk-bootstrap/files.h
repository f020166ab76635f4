// File-system effects. Every descriptor is opened close-on-exec and owned by
// an Fd, so none leaks into a child or past an early return.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

namespace zunk {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now and reports the result; a data error can surface only here.
  Result<> close(std::string_view path);

 private:
  int fd_ = -1;
};

// A directory opened once, so that every later step acts on the directory the
// kernel found, whatever links its path goes through. It needs no read
// permission: creating and renaming in it need only write and search.
struct Directory {
  Fd fd;
  std::string shown;  // its path, cleaned, for messages
};

// Opens the directory a path names, resolved by the kernel as written.
Result<Directory> openDirectory(std::string_view path);

// The working directory's path, as the kernel gives it.
Result<std::string> workingDirectory();

// Makes a rename in dir durable. A directory we may not read, or a file
// system that cannot sync one, is taken as it is.
Result<> syncDirectory(const Directory& dir);

// Who besides its owner could write in the directory st describes (open as
// fd): "by others", "by its group", "through its access control list" (a
// named user or group may write), or nobody.
std::optional<std::string_view> otherWriters(int fd, const struct stat& st);

// Writes all of data, resuming after short writes and interruptions.
Result<> writeAll(int fd, std::span<const unsigned char> data, std::string_view path);
// The same at offset, leaving the file position alone (pwrite).
Result<> writeAllAt(int fd, std::span<const unsigned char> data, uint64_t offset,
                    std::string_view path);

// Opens path for reading only, following links; on failure, errno's value
// as err, for callers that tell a file that is not there from one they may
// not read.
struct OpenedFile {
  Fd fd;
  int err = 0;
};
OpenedFile openForReading(const std::string& path);

// Reads from offset as much of buffer as the file holds there, resuming
// after short reads and interruptions; short only at its end.
Result<size_t> readAt(int fd, std::span<unsigned char> buffer, uint64_t offset,
                      std::string_view path);

// 0 when path leads to something, else errno's value (ENOENT: nothing is there).
int pathError(const std::string& path);

// Asks the kernel to start writing fd's bytes [offset, offset + length) to
// the disk, and returns without waiting for them; false where the file system
// refuses, and then the final sync writes them all.
bool startWriteBack(int fd, uint64_t offset, uint64_t length);

// Flushes what has been written to fd to the disk, as fdatasync does, while
// the writing goes on. false where the file system takes no such flush (the
// final sync then does it all); an error when the data could not be
// written, which a later sync on the same descriptor need not report again.
Result<bool> flushWritten(int fd, std::string_view path);

// Whether path leads to a regular file, following links.
bool isRegularFile(const std::string& path);

Result<> syncFile(int fd, std::string_view path);
Result<> changeMode(int fd, mode_t mode, std::string_view path);

}  // namespace zunk
