/*
 * Thin wrappers over Linux file calls that turn a failing errno into a Result failure named after
 * the call and the path. Fd owns one descriptor and closes it when destroyed or assigned over;
 * release hands the number to the caller, and close reports the close's own result. The write and
 * read helpers loop until the whole span is done and retry EINTR. The sync helpers sort errno
 * values into a file system that cannot sync, which is passed over, and real failures, which are
 * reported.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "paths.h"

namespace zunk {
namespace {

// A write that takes nothing of a non-empty buffer would be retried for
// ever (some FUSE file systems answer so): it is an I/O error.
constexpr int kNothingWritten = EIO;

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Self-assignment is skipped: closing first would close the very descriptor about to be kept.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<> Fd::close(std::string_view path) {
  // The descriptor is released before closing, so the destructor can never close the same number a
  // second time, even when this close fails.
  int fd = release();
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  if (fd >= 0 && ::close(fd) != 0) {
    const int err = errno;
    if (err != EINTR) return sysFail("close", path, err);
  }
  return {};
}

Result<Directory> openDirectory(std::string_view path) {
  // The path is copied because open needs a terminated string; the kernel resolves the text as
  // given, and cleanPath only shapes the name kept and reported.
  const std::string asWritten(path);
  Fd fd(::open(asWritten.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    return sysFail("open", cleanPath(path), err);
  }
  return Directory{std::move(fd), cleanPath(path)};
}

Result<std::string> workingDirectory() {
  // A PATH_MAX buffer: getcwd fails with ERANGE rather than truncate a longer path.
  std::string path(PATH_MAX, '\0');
  if (::getcwd(path.data(), path.size()) == nullptr) {
    const int err = errno;
    return sysFail("getcwd", ".", err);
  }
  // The string shrinks to the NUL that getcwd wrote, which drops the unused zero fill.
  path.resize(std::char_traits<char>::length(path.c_str()));
  return path;
}

Result<> syncDirectory(const Directory& dir) {
  // The directory is reopened with O_RDONLY because fsync needs a real descriptor, not the O_PATH
  // one the Directory holds.
  Fd fd(::openat(dir.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    return err == EACCES ? Result<>() : sysFail("open", dir.shown, err);
  }
  if (::fsync(fd.get()) != 0) {
    const int err = errno;
    // EINVAL and ENOTSUP mean the file system cannot sync a directory, so the rename is left as it
    // stands.
    if (err != EINVAL && err != ENOTSUP) return sysFail("fsync", dir.shown, err);
  }
  return {};
}

std::optional<std::string_view> otherWriters(int fd, const struct stat& st) {
  if ((st.st_mode & S_IWOTH) != 0) return "by others";
  // Without the group write bit, an access control list's mask also denies every named entry, so
  // nobody else can write.
  if ((st.st_mode & S_IWGRP) == 0) return std::nullopt;
  // With an access control list the group bits are its mask: the write they
  // allow may be a named user's or group's rather than the owning group's.
  // The list is read through /proc, since an O_PATH descriptor has no
  // attributes of its own to read.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  unsigned char acl[4096];
  // When there is no list or it cannot be read, n is -1, the loop does not run, and the answer is
  // the group.
  const ssize_t n = ::getxattr(self, "system.posix_acl_access", acl, sizeof acl);
  constexpr size_t kHeader = 4, kEntry = 8;
  constexpr unsigned kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kWrite = 0x02;
  bool named = false, group = false;
  // Entries are 8 bytes after a 4-byte header, and a partial entry at the end is never read: n =
  // 28 gives entries at 4, 12 and 20, then 36 > 28 stops.
  for (size_t at = kHeader; n > 0 && at + kEntry <= static_cast<size_t>(n); at += kEntry) {
    // Tag and permission are 16-bit little-endian fields at the start of each entry.
    const unsigned tag = acl[at] | acl[at + 1] << 8, perm = acl[at + 2] | acl[at + 3] << 8;
    if ((perm & kWrite) == 0) continue;
    if (tag == kGroupObj) group = true;
    if (tag == kUser || tag == kGroup) named = true;
  }
  // The list is named as the cause only when some named entry may write and the owning group's
  // entry may not; otherwise the group is.
  if (named && !group) return "through its access control list";
  return "by its group";
}

Result<> writeAll(int fd, std::span<const unsigned char> data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // errno is read straight after the call, before anything else can change it, and a zero return
    // is turned into kNothingWritten.
    const int err = n < 0 ? errno : kNothingWritten;
    if (n > 0) {
      // After a short write only the unwritten tail is offered again: 10 bytes with 4 written
      // leaves 6.
      data = data.subspan(static_cast<size_t>(n));
    } else if (err != EINTR) {
      return sysFail("write", path, err);
    }
  }
  return {};
}

Result<> writeAllAt(int fd, std::span<const unsigned char> data, uint64_t offset,
                    std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    const int err = n < 0 ? errno : kNothingWritten;
    if (n > 0) {
      data = data.subspan(static_cast<size_t>(n));
      // The offset moves with the data, since pwrite neither uses nor moves the file position.
      offset += static_cast<uint64_t>(n);
    } else if (err != EINTR) {
      return sysFail("write", path, err);
    }
  }
  return {};
}

OpenedFile openForReading(const std::string& path) {
  OpenedFile opened{Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)), 0};
  if (!opened.fd.valid()) opened.err = errno;
  return opened;
}

Result<size_t> readAt(int fd, std::span<unsigned char> buffer, uint64_t offset,
                      std::string_view path) {
  size_t done = 0;
  while (done < buffer.size()) {
    // Each call reads at offset + done, so the file position is neither used nor moved.
    const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(offset + done));
    // A read of zero bytes means end of file, and the returned count is then smaller than the
    // buffer.
    if (n == 0) break;
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      return sysFail("read", path, err);
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

int pathError(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

bool startWriteBack(int fd, uint64_t offset, uint64_t length) {
  // SYNC_FILE_RANGE_WRITE only starts writeback of the dirty pages; it waits neither for them nor
  // for metadata.
  return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                           SYNC_FILE_RANGE_WRITE) == 0;
}

Result<bool> flushWritten(int fd, std::string_view path) {
  if (::fdatasync(fd) == 0) return true;
  const int err = errno;
  // Interrupted: the next stretch asks again.
  if (err == EINTR) return true;
  // These errors mean this descriptor or file system takes no fdatasync, not that data was lost.
  if (err == EINVAL || err == EROFS || err == ENOSYS || err == ENOTSUP) return false;
  return sysFail("fdatasync", path, err);
}

bool isRegularFile(const std::string& path) {
  struct stat st{};
  // stat follows links, so a link to a regular file counts, and any stat failure gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<> syncFile(int fd, std::string_view path) {
  if (::fsync(fd) != 0) {
    const int err = errno;
    return sysFail("fsync", path, err);
  }
  return {};
}

Result<> changeMode(int fd, mode_t mode, std::string_view path) {
  // fchmod acts on the open file itself, whatever its path names by now.
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    return sysFail("chmod", path, err);
  }
  return {};
}

}  // namespace zunk
