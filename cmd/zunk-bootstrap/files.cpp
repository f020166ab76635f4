#include "files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "paths.h"

namespace zunk {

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
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return sysFail("close", path, errno);
  return {};
}

std::optional<mode_t> permissionBits(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

Result<> makeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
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
  return {};
}

Result<> writeAll(int fd, std::span<const unsigned char> data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysFail("write", path, errno);
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<> writeFile(const std::string& path, std::span<const unsigned char> data, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return sysFail("open", path, errno);
  if (auto written = writeAll(fd.get(), data, path); !written) return written;
  return fd.close(path);
}

Result<TempFile> createTemp(const std::string& dir, std::string_view prefix) {
  constexpr int kAttempts = 10000;
  for (int attempt = 0;; ++attempt) {
    uint32_t number = 0;
    if (::getrandom(&number, sizeof number, 0) != sizeof number) {
      number = static_cast<uint32_t>(::getpid()) * 2654435761u + static_cast<uint32_t>(attempt);
    }
    std::string path = joinPath({dir, std::string(prefix) + std::to_string(number)});
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) return TempFile{std::move(path), std::move(fd)};
    if (errno != EEXIST || attempt + 1 == kAttempts) return sysFail("open", path, errno);
  }
}

Result<> syncFile(int fd, std::string_view path) {
  if (::fsync(fd) != 0) return sysFail("fsync", path, errno);
  return {};
}

Result<> syncDir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A directory we may write to but not read cannot be synced by us at all.
  if (!fd.valid() && errno == EACCES) return {};
  if (!fd.valid()) return sysFail("open", dir, errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return sysFail("fsync", dir, errno);
  }
  return {};
}

Result<> changeMode(int fd, mode_t mode, std::string_view path) {
  if (::fchmod(fd, mode) != 0) return sysFail("chmod", path, errno);
  return {};
}

Result<> renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return sysFail("rename", from + " " + to, errno);
  return {};
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace zunk
