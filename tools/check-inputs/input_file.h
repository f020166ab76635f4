// A file opened for reading, closed when it goes out of scope; its errors
// read "cannot be read: <the system's description>".
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace zunk {

class InputFile {
 public:
  static std::expected<InputFile, std::string> open(const std::string& path);
  InputFile(InputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  // Fills as much of buffer as the file still holds; short only at its end.
  std::expected<size_t, std::string> read(std::span<unsigned char> buffer);
  std::expected<size_t, std::string> size();
  int fd() const { return fd_; }

 private:
  explicit InputFile(int fd) : fd_(fd) {}
  int fd_;
};

// A whole file mapped read-only, unmapped when it goes out of scope.
class MappedFile {
 public:
  static std::expected<MappedFile, std::string> open(const std::string& path);
  MappedFile(MappedFile&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = {}; }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();

  std::span<const unsigned char> bytes() const { return bytes_; }

 private:
  explicit MappedFile(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::span<const unsigned char> bytes_;
};

// All of a small file.
std::expected<std::string, std::string> readWhole(const std::string& path);

}  // namespace zunk
