// Files that replace others in one step: written whole under a temporary
// name beside the target, then renamed over it. Until the rename, the
// temporary file is removed on every failure and by the cleanup signals.
//
// A run that is killed outright cannot remove its file, so each one holds an
// exclusive lock on its file for as long as the file exists, taken before
// anyone else can see the name; the next run into the same directory
// removes the files of its kind that nobody holds.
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
  // Removes what earlier runs left under <prefix><digits> in dir, then
  // creates <prefix><random decimal> there with mode (less the umask),
  // locked, trying a new number on a clash.
  static Result<TempFile> create(const Directory& dir, std::string_view prefix, mode_t mode);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Removes the file unless it has replaced its target.
  ~TempFile();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return shown_; }  // cleaned, for messages
  // Syncs and closes the file, so that what is renamed is on disk whole; the
  // lock stays until the file is renamed or removed.
  Result<> finish();
  // Renames the file over name in its directory (a link there is replaced,
  // not followed); shownTarget names it in the error.
  Result<> renameOver(std::string_view name, std::string_view shownTarget);

 private:
  TempFile(Fd dir, std::string name, std::string shown, Fd fd, Fd lock)
      : dir_(std::move(dir)),
        name_(std::move(name)),
        shown_(std::move(shown)),
        fd_(std::move(fd)),
        lock_(std::move(lock)) {}

  // Our own copy of the directory's descriptor: the signal handlers remove
  // the file through it, so it lives as long as the file may need removing.
  Fd dir_;
  std::string name_;   // relative to dir_
  std::string shown_;  // the directory's shown path joined with name_
  Fd fd_;              // for writing; closed by finish()
  Fd lock_;            // the same open file, holding the lock
  bool live_ = true;   // the file exists under name_ and is ours to remove
};

// Replaces the file name in dir by one holding data, as above. A new file
// gets mode (less the umask); the permission bits of a regular file already
// there carry over.
Result<> replaceFileIn(const Directory& dir, std::string_view name,
                       std::span<const unsigned char> data, mode_t mode = 0644);

}  // namespace zunk
