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

Result<> makeDirs(const std::string& path, mode_t mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysFail("mkdir", path, ENOTDIR);
  }
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto made = makeDirs(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return sysFail("mkdir", path, err);
  }
  // A umask that takes the owner's write or search bit would leave a
  // directory we cannot fill; mkdir -p gives those back too.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0300) != 0300) {
    if (::chmod(path.c_str(), (st.st_mode & 07777) | 0300) != 0) {
      const int err = errno;
      return sysFail("chmod", path, err);
    }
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
