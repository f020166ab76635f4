#include "privilege.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

#include "files.h"

namespace zunk {
namespace {

// The next number of a uid_map line, after blanks; none at its end or on
// anything else.
std::optional<uint64_t> nextNumber(std::string_view& line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (ec != std::errc() || end == line.data()) return std::nullopt;
  line.remove_prefix(static_cast<size_t>(end - line.data()));
  return value;
}

// One line of a uid_map: count uids from inside on stand for those from
// outside on, in the namespace the map is read from.
struct IdRange {
  uint64_t inside;
  uint64_t outside;
  uint64_t count;
};

std::optional<IdRange> parseRange(std::string_view line) {
  const std::optional<uint64_t> inside = nextNumber(line);
  const std::optional<uint64_t> outside = nextNumber(line);
  const std::optional<uint64_t> count = nextNumber(line);
  if (!inside || !outside || !count || line.find_first_not_of(" \t") != std::string_view::npos) {
    return std::nullopt;
  }
  return IdRange{*inside, *outside, *count};
}

std::optional<std::string> readUidMap() {
  Fd fd(::open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    // A map has at most 340 lines; anything longer is not one.
    if (text.size() > (64 << 10)) return std::nullopt;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

bool countsAsRoot(uid_t euid, std::optional<std::string_view> uidMap) {
  if (euid != 0) return false;
  if (!uidMap) return true;
  for (size_t pos = 0; pos < uidMap->size();) {
    size_t end = uidMap->find('\n', pos);
    if (end == std::string_view::npos) end = uidMap->size();
    const std::string_view line = uidMap->substr(pos, end - pos);
    pos = end + 1;
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const std::optional<IdRange> range = parseRange(line);
    if (!range) return true;
    if (range->inside == 0 && range->count > 0) return range->outside == 0;
  }
  return true;
}

bool runsAsRoot() {
  const uid_t euid = ::geteuid();
  if (euid != 0) return false;
  const std::optional<std::string> uidMap = readUidMap();
  return countsAsRoot(euid, uidMap ? std::optional<std::string_view>(*uidMap) : std::nullopt);
}

}  // namespace zunk
