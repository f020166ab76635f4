/*
 * Opens files read-only and close-on-exec, reporting every failure through unreadable with the
 * system's text for errno. InputFile owns a descriptor and closes it once. MappedFile::open opens
 * through InputFile, takes the size from fstat and maps that many bytes privately; the descriptor
 * closes when open returns, while the mapping stays until the MappedFile is destroyed. readWhole
 * reads through InputFile in 64 KiB pieces.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zunk {
namespace {

std::unexpected<std::string> unreadable(int errnum) {
  return std::unexpected(std::string("cannot be read: ") + std::strerror(errnum));
}

}  // namespace

std::expected<InputFile, std::string> InputFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable(errno);
  return InputFile(fd);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<size_t, std::string> InputFile::read(std::span<unsigned char> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd_, buffer.data() + filled, buffer.size() - filled);
    // A signal interrupted the call before any byte arrived; the same read is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(errno);
    // Zero bytes means end of file, so the count returned is short only there.
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return filled;
}

std::expected<size_t, std::string> InputFile::size() {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return unreadable(errno);
  return static_cast<size_t>(st.st_size);
}

std::expected<MappedFile, std::string> MappedFile::open(const std::string& path) {
  std::expected<InputFile, std::string> file = InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  std::expected<size_t, std::string> size = file->size();
  if (!size) return std::unexpected(size.error());
  // mmap refuses a length of zero, so an empty file becomes an empty span, which the destructor
  // also skips.
  if (*size == 0) return MappedFile({});
  void* at = ::mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, file->fd(), 0);
  if (at == MAP_FAILED) return unreadable(errno);
  return MappedFile({static_cast<const unsigned char*>(at), *size});
}

MappedFile::~MappedFile() {
  if (!bytes_.empty()) ::munmap(const_cast<unsigned char*>(bytes_.data()), bytes_.size());
}

std::expected<std::string, std::string> readWhole(const std::string& path) {
  std::expected<InputFile, std::string> file = InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  unsigned char buffer[65536];
  for (;;) {
    std::expected<size_t, std::string> n = file->read(buffer);
    if (!n) return std::unexpected(n.error());
    bytes.append(reinterpret_cast<const char*>(buffer), *n);
    // A short read marks the end. A file whose size is an exact multiple of the buffer, such as
    // 131072 bytes, takes 65536, 65536 and then 0 bytes before returning.
    if (*n < sizeof buffer) return bytes;
  }
}

}  // namespace zunk
