#include "temp_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "paths.h"
#include "temp_cleanup.h"

namespace zunk {

Result<TempFile> TempFile::create(const Directory& dir, std::string_view prefix, mode_t mode) {
  constexpr int kAttempts = 10000;
  for (int attempt = 0;; ++attempt) {
    uint32_t number = 0;
    if (::getrandom(&number, sizeof number, 0) != sizeof number) {
      number = static_cast<uint32_t>(::getpid()) * 2654435761u + static_cast<uint32_t>(attempt);
    }
    std::string name = std::string(prefix) + std::to_string(number);
    std::string shown = joinPath({dir.shown, name});
    // Created and recorded for the signal handlers as one step: no signal
    // can come between them.
    CleanupSignalsHeld held;
    Fd fd(::openat(dir.fd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.valid()) {
      if (errno == EEXIST && attempt + 1 < kAttempts) continue;
      return sysFail("open", shown, errno);
    }
    if (auto armed = armTempRemoval(dir.fd.get(), name); !armed) {
      ::unlinkat(dir.fd.get(), name.c_str(), 0);
      return std::unexpected(armed.error());
    }
    return TempFile(dir.fd.get(), std::move(name), std::move(shown), std::move(fd));
  }
}

TempFile::TempFile(TempFile&& other) noexcept
    : dirFd_(other.dirFd_),
      name_(std::move(other.name_)),
      shown_(std::move(other.shown_)),
      fd_(std::move(other.fd_)),
      live_(other.live_) {
  other.live_ = false;
}

TempFile::~TempFile() {
  if (!live_) return;
  fd_ = Fd();
  CleanupSignalsHeld held;
  ::unlinkat(dirFd_, name_.c_str(), 0);
  disarmTempRemoval();
}

Result<> TempFile::finish() {
  if (auto synced = syncFile(fd_.get(), shown_); !synced) return synced;
  return fd_.close(shown_);
}

Result<> TempFile::renameOver(std::string_view name, std::string_view shownTarget) {
  const std::string target(name);
  CleanupSignalsHeld held;
  if (::renameat(dirFd_, name_.c_str(), dirFd_, target.c_str()) != 0) {
    return sysFail("rename", shown_ + " " + std::string(shownTarget), errno);
  }
  live_ = false;
  disarmTempRemoval();
  return {};
}

Result<> replaceFileContents(const std::string& path, std::span<const unsigned char> data,
                             mode_t mode) {
  const PathParts parts = splitPath(path);
  Result<Directory> dir = openDirectory(parts.dir);
  if (!dir) return std::unexpected(dir.error());
  struct stat old{};
  const bool keepMode = ::fstatat(dir->fd.get(), parts.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) ==
                            0 &&
                        S_ISREG(old.st_mode);

  Result<TempFile> temp = TempFile::create(*dir, "." + parts.name + "-", mode);
  if (!temp) return std::unexpected(temp.error());
  if (auto written = writeAll(temp->fd(), data, temp->path()); !written) return written;
  if (keepMode) {
    if (auto changed = changeMode(temp->fd(), old.st_mode & 0777, temp->path()); !changed) {
      return changed;
    }
  }
  if (auto finished = temp->finish(); !finished) return finished;
  if (auto renamed = temp->renameOver(parts.name, cleanPath(path)); !renamed) return renamed;
  return syncDirectory(*dir);
}

}  // namespace zunk
