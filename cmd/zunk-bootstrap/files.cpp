#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "paths.h"

namespace zunk {
namespace {

// A write that takes nothing of a non-empty buffer would be retried for
// ever (some FUSE file systems answer so): it is an I/O error.
constexpr int kNothingWritten = EIO;

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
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
  const std::string asWritten(path);
  Fd fd(::open(asWritten.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    return sysFail("open", cleanPath(path), err);
  }
  return Directory{std::move(fd), cleanPath(path)};
}

Result<> syncDirectory(const Directory& dir) {
  Fd fd(::openat(dir.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    return err == EACCES ? Result<>() : sysFail("open", dir.shown, err);
  }
  if (::fsync(fd.get()) != 0) {
    const int err = errno;
    if (err != EINVAL && err != ENOTSUP) return sysFail("fsync", dir.shown, err);
  }
  return {};
}

namespace {

// Opens the directory name in dir as the kernel resolves it (through links),
// for making and opening what lies below it.
Fd openBelow(const Fd& dir, const std::string& name) {
  return Fd(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Makes name in dir and opens what was made, never a link put there since.
// A umask that takes the owner's write or search bit would leave a
// directory we cannot fill; mkdir -p gives those back too, through the
// descriptor.
Result<Fd> makeBelow(const Fd& dir, const std::string& name, mode_t mode,
                     const std::string& shown) {
  if (::mkdirat(dir.get(), name.c_str(), mode) != 0) {
    const int err = errno;
    // Someone else may have made it meanwhile.
    if (err == EEXIST) {
      if (Fd made = openBelow(dir, name); made.valid()) return made;
    }
    return sysFail("mkdir", shown, err);
  }
  constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd made(::openat(dir.get(), name.c_str(), O_RDONLY | kFlags));
  // A umask that took the owner's read bit: enough to go on, if not to mend.
  if (!made.valid() && errno == EACCES) {
    made = Fd(::openat(dir.get(), name.c_str(), O_PATH | kFlags));
  }
  struct stat st{};
  if (!made.valid() || ::fstat(made.get(), &st) != 0) {
    const int err = errno;
    return sysFail("mkdir", shown, err);
  }
  if ((st.st_mode & 0300) != 0300) {
    if (auto changed = changeMode(made.get(), (st.st_mode & 07777) | 0300, shown); !changed) {
      return std::unexpected(changed.error());
    }
  }
  return made;
}

}  // namespace

Result<> makeDirs(const std::string& path, mode_t mode) {
  // One element at a time, each found or made in the directory opened
  // before it, so that what is made and mended is where the walk is.
  const bool rooted = path.starts_with('/');
  std::string shown = rooted ? "/" : "";
  Fd dir(::open(rooted ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    const int err = errno;
    return sysFail("open", rooted ? "/" : ".", err);
  }
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty()) continue;
    shown = joinPath({shown, name});
    Fd next = openBelow(dir, name);
    if (!next.valid()) {
      const int err = errno;
      if (err != ENOENT) return sysFail("mkdir", shown, err);
      Result<Fd> made = makeBelow(dir, name, mode, shown);
      if (!made) return std::unexpected(made.error());
      next = std::move(*made);
    }
    dir = std::move(next);
  }
  return {};
}

Result<> writeAll(int fd, std::span<const unsigned char> data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    const int err = n < 0 ? errno : kNothingWritten;
    if (n > 0) {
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
      offset += static_cast<uint64_t>(n);
    } else if (err != EINTR) {
      return sysFail("write", path, err);
    }
  }
  return {};
}

bool isRegularFile(const std::string& path) {
  struct stat st{};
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
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    return sysFail("chmod", path, err);
  }
  return {};
}

}  // namespace zunk
