// Files that replace others in one step: written whole under a temporary
// name beside the target, then renamed over it. Until the rename, the
// temporary file is removed on every failure and by the cleanup signals.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "files.h"

namespace zunk {

class TempFile {
 public:
  // Creates <prefix><random decimal> in dir exclusively with mode (less the
  // umask), trying a new number on a clash.
  static Result<TempFile> create(const Directory& dir, std::string_view prefix, mode_t mode);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Removes the file unless it has replaced its target.
  ~TempFile();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return shown_; }  // cleaned, for messages
  // Syncs and closes the file, so that what is renamed is on disk whole.
  Result<> finish();
  // Renames the file over name in its directory (a link there is replaced,
  // not followed); shownTarget names it in the error.
  Result<> renameOver(std::string_view name, std::string_view shownTarget);

 private:
  TempFile(int dirFd, std::string name, std::string shown, Fd fd)
      : dirFd_(dirFd), name_(std::move(name)), shown_(std::move(shown)), fd_(std::move(fd)) {}

  int dirFd_ = -1;
  std::string name_;   // relative to dirFd_
  std::string shown_;  // the directory's shown path joined with name_
  Fd fd_;
  bool live_ = true;  // the file exists under name_ and is ours to remove
};

// Replaces the file at path by one holding data, as above. A new file gets
// mode (less the umask); the permission bits of a regular file already at
// path carry over.
Result<> replaceFileContents(const std::string& path, std::span<const unsigned char> data,
                             mode_t mode = 0644);

}  // namespace zunk
