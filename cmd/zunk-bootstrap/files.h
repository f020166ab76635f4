// File-system effects. Every descriptor is opened close-on-exec and owned by
// an Fd, so none leaks into a child or past an early return.
#pragma once

#include <sys/types.h>

#include <cstddef>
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

// The permission bits (with set-user-ID, set-group-ID and sticky) of what the
// path leads to, following symbolic links; none when it cannot be examined.
std::optional<mode_t> permissionBits(const std::string& path);

// Like "mkdir -p": creates the directory and its missing parents with mode
// (less the umask); an existing directory is fine.
Result<> makeDirs(const std::string& path, mode_t mode = 0755);

// Creates or truncates the file and writes all of data; mode applies when the
// file is new (less the umask).
Result<> writeFile(const std::string& path, std::span<const unsigned char> data,
                   mode_t mode = 0644);

// Writes all of data, resuming after short writes and interruptions.
Result<> writeAll(int fd, std::span<const unsigned char> data, std::string_view path);

struct TempFile {
  std::string path;
  Fd fd;
};

// Creates dir/<prefix><random decimal> exclusively with mode 0600, trying a
// new number on a clash.
Result<TempFile> createTemp(const std::string& dir, std::string_view prefix);

Result<> syncFile(int fd, std::string_view path);
// Makes a rename in dir durable. File systems that cannot sync a directory
// are taken as they are.
Result<> syncDir(const std::string& dir);
Result<> changeMode(int fd, mode_t mode, std::string_view path);
Result<> renameFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);

}  // namespace zunk
