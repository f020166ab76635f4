#include "temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "paths.h"
#include "temp_cleanup.h"

namespace zunk {
namespace {

constexpr int kAttempts = 10000;
// Where a file could not be made locked from the start (no O_TMPFILE), it
// is created and then locked: a file this young may be in between.
constexpr time_t kLeftoverAge = 60;

std::string randomName(std::string_view prefix, int attempt) {
  uint32_t number = 0;
  if (::getrandom(&number, sizeof number, 0) != sizeof number) {
    number = static_cast<uint32_t>(::getpid()) * 2654435761u + static_cast<uint32_t>(attempt);
  }
  return std::string(prefix) + std::to_string(number);
}

// prefix followed by the digits of a number, as randomName makes them.
bool isTempName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes name from dirFd when it is a file an earlier run left behind: a
// regular file of ours, old enough, that nobody holds locked. The name is
// checked again once the lock is ours, so that only the file we locked goes.
void removeLeftover(int dirFd, const char* name, time_t now) {
  struct stat found{};
  if (::fstatat(dirFd, name, &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode) ||
      found.st_uid != ::geteuid() || found.st_mtime > now - kLeftoverAge) {
    return;
  }
  Fd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat locked{}, named{};
  if (::fstat(fd.get(), &locked) == 0 && sameFile(locked, found) &&
      ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, locked)) {
    ::unlinkat(dirFd, name, 0);
  }
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes what runs that were killed outright left under our temporary
// names. A directory we may not list keeps what it has.
void removeLeftovers(const Directory& dir, std::string_view prefix) {
  Fd listingFd(::openat(dir.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listingFd.valid()) return;
  std::unique_ptr<DIR, CloseDir> listing(::fdopendir(listingFd.get()));
  if (!listing) return;
  listingFd.release();  // the listing owns it now
  const time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(listing.get())) {
    if (isTempName(entry->d_name, prefix))
      removeLeftover(::dirfd(listing.get()), entry->d_name, now);
  }
}

// Gives the unnamed file fd the name in dirFd: directly where the kernel
// allows it, or through its /proc entry. Returns 0 or the error number.
int linkUnnamed(int fd, int dirFd, const std::string& name) {
  if (::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (const int err = errno; err == EEXIST) return err;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// A file just made: open for writing, a second descriptor of the same open
// file that holds the lock (a lock belongs to the open file, so the first
// can be closed, its result checked, while the lock stays), and its name,
// recorded for the signal handlers.
struct Made {
  Fd fd;
  Fd lock;
  std::string name;
};

// An exclusive lock on fd's open file, held through a descriptor of its own
// (a lock belongs to the open file), taken without waiting: none when
// someone else holds a lock on the file already. Where the file system has
// no locks, nobody else can lock it either, and only the age of the file
// protects it.
Result<std::optional<Fd>> lockedCopy(const Fd& fd, const std::string& shown) {
  Fd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) {
    const int err = errno;
    return sysFail("open", shown, err);
  }
  if (::flock(copy.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return std::nullopt;
  return copy;
}

// The process's file creation mask. Reading it means setting it for a
// moment: no other thread of ours makes a file while a temporary one is made.
mode_t creationMask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The file is made without a name, locked, and only then named, so that no
// other run ever sees it unlocked. None when the file system or the kernel
// cannot (no O_TMPFILE, no way to link it); an error when making it fails.
Result<std::optional<Made>> makeLockedUnnamed(int dirFd, const std::string& shownDir,
                                              std::string_view prefix, mode_t mode) {
  std::string name = randomName(prefix, 0);
  Fd fd(::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (!fd.valid()) {
    const int err = errno;
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return std::nullopt;
    return sysFail("open", joinPath({shownDir, name}), err);
  }
  Result<std::optional<Fd>> lock = lockedCopy(fd, joinPath({shownDir, name}));
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return std::nullopt;
  for (int attempt = 1;; ++attempt) {
    // Recorded for the signal handlers before it has the name: a SIGBUS,
    // which nothing holds back, may come the moment it does. The cleanup
    // signals wait until both are done.
    CleanupSignalsHeld held;
    if (auto armed = armTempRemoval(dirFd, name); !armed) return std::unexpected(armed.error());
    const int err = linkUnnamed(fd.get(), dirFd, name);
    if (err == 0) return Made{std::move(fd), std::move(**lock), std::move(name)};
    disarmTempRemoval();
    if (err != EEXIST || attempt == kAttempts) return std::nullopt;
    name = randomName(prefix, attempt);
  }
}

// Where the file cannot be made unnamed: created under its name, where
// others may see it, so private until it is locked; a file that someone
// opened and locked first is removed and another name tried. It gets its
// mode once the lock is ours.
Result<Made> makeLockedNamed(int dirFd, const std::string& shownDir, std::string_view prefix,
                             mode_t mode) {
  const mode_t finalMode = mode & ~creationMask();
  for (int attempt = 0;; ++attempt) {
    const bool lastAttempt = attempt + 1 == kAttempts;
    std::string name = randomName(prefix, attempt);
    const std::string shown = joinPath({shownDir, name});
    // Recorded before it exists, as above.
    CleanupSignalsHeld held;
    if (auto armed = armTempRemoval(dirFd, name); !armed) return std::unexpected(armed.error());
    Fd fd(::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      const int err = errno;
      disarmTempRemoval();
      if (err == EEXIST && !lastAttempt) continue;
      return sysFail("open", shown, err);
    }
    // Given up: removed, and forgotten by the handlers.
    auto giveUp = [&] {
      ::unlinkat(dirFd, name.c_str(), 0);
      disarmTempRemoval();
    };
    Result<std::optional<Fd>> lock = lockedCopy(fd, shown);
    if (!lock || !*lock) giveUp();
    if (!lock) return std::unexpected(lock.error());
    if (!*lock) {
      if (!lastAttempt) continue;
      return sysFail("lock", shown, EWOULDBLOCK);
    }
    if (auto changed = changeMode(fd.get(), finalMode, shown); !changed) {
      giveUp();
      return std::unexpected(changed.error());
    }
    return Made{std::move(fd), std::move(**lock), std::move(name)};
  }
}

}  // namespace

Result<TempFile> TempFile::create(const Directory& dir, std::string_view prefix, mode_t mode) {
  removeLeftovers(dir, prefix);
  Fd dirFd(::fcntl(dir.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!dirFd.valid()) {
    const int err = errno;
    return sysFail("open", dir.shown, err);
  }
  Result<std::optional<Made>> unnamed = makeLockedUnnamed(dirFd.get(), dir.shown, prefix, mode);
  if (!unnamed) return std::unexpected(unnamed.error());
  Result<Made> made = *unnamed ? Result<Made>(std::move(**unnamed))
                               : makeLockedNamed(dirFd.get(), dir.shown, prefix, mode);
  if (!made) return std::unexpected(made.error());
  std::string shown = joinPath({dir.shown, made->name});
  return TempFile(std::move(dirFd), std::move(made->name), std::move(shown), std::move(made->fd),
                  std::move(made->lock));
}

TempFile::TempFile(TempFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      shown_(std::move(other.shown_)),
      fd_(std::move(other.fd_)),
      lock_(std::move(other.lock_)),
      live_(other.live_) {
  other.live_ = false;
}

TempFile::~TempFile() {
  if (!live_) return;
  fd_ = Fd();
  CleanupSignalsHeld held;
  ::unlinkat(dir_.get(), name_.c_str(), 0);
  disarmTempRemoval();
}

Result<> TempFile::finish() {
  if (auto synced = syncFile(fd_.get(), shown_); !synced) return synced;
  return fd_.close(shown_);
}

Result<> TempFile::renameOver(std::string_view name, std::string_view shownTarget) {
  const std::string target(name);
  CleanupSignalsHeld held;
  if (::renameat(dir_.get(), name_.c_str(), dir_.get(), target.c_str()) != 0) {
    const int err = errno;
    return sysFail("rename", shown_ + " " + std::string(shownTarget), err);
  }
  live_ = false;
  disarmTempRemoval();
  return {};
}

Result<> replaceFileIn(const Directory& dir, std::string_view name,
                       std::span<const unsigned char> data, mode_t mode) {
  const std::string file(name);
  struct stat old{};
  const bool keepMode = ::fstatat(dir.fd.get(), file.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(old.st_mode);

  Result<TempFile> temp = TempFile::create(dir, "." + file + "-", mode);
  if (!temp) return std::unexpected(temp.error());
  if (auto written = writeAll(temp->fd(), data, temp->path()); !written) return written;
  if (keepMode) {
    if (auto changed = changeMode(temp->fd(), old.st_mode & 0777, temp->path()); !changed) {
      return changed;
    }
  }
  if (auto finished = temp->finish(); !finished) return finished;
  if (auto renamed = temp->renameOver(file, joinPath({dir.shown, file})); !renamed) return renamed;
  return syncDirectory(dir);
}

}  // namespace zunk
