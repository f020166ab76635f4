#include "mount_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "files.h"

namespace zunk {
namespace {

constexpr const char* kMountInfo = "/proc/self/mountinfo";

// The next field of a line, fields being separated by single spaces (the
// kernel writes a space inside a path as \040).
std::string_view nextField(std::string_view& rest) {
  const size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(std::min(end + 1, rest.size()));
  return field;
}

template <typename T>
std::optional<T> wholeNumber(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The user_id in a line's super options, the last of its fields after the
// " - " that ends the optional ones: "fuse.sshfs host:/ rw,user_id=1000,...".
std::optional<uid_t> userIdOf(std::string_view line) {
  const size_t separator = line.find(" - ");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(separator + 3);
  nextField(rest);  // the file system type
  nextField(rest);  // the source
  std::string_view options = nextField(rest);
  while (!options.empty()) {
    const size_t end = std::min(options.find(','), options.size());
    const std::string_view option = options.substr(0, end);
    if (option.starts_with("user_id=")) return wholeNumber<uid_t>(option.substr(8));
    options.remove_prefix(std::min(end + 1, options.size()));
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> fuseMounter(std::string_view mountInfo, uint64_t mountId) {
  while (!mountInfo.empty()) {
    const size_t end = std::min(mountInfo.find('\n'), mountInfo.size());
    std::string_view line = mountInfo.substr(0, end);
    mountInfo.remove_prefix(std::min(end + 1, mountInfo.size()));
    std::string_view rest = line;
    if (wholeNumber<uint64_t>(nextField(rest)) == mountId) return userIdOf(line);
  }
  return std::nullopt;
}

Result<std::string> readMountInfo() {
  Fd fd(::open(kMountInfo, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    return sysFail("open", kMountInfo, err);
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (const int err = errno; err != EINTR) {
      return sysFail("read", kMountInfo, err);
    }
  }
}

}  // namespace zunk
