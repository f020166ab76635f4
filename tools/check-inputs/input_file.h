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

 private:
  explicit InputFile(int fd) : fd_(fd) {}
  int fd_;
};

// All of a small file.
std::expected<std::string, std::string> readWhole(const std::string& path);

}  // namespace zunk
