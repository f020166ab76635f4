#include "ld_cache.h"

#include <cstring>
#include <string_view>

namespace zunk {
namespace {

constexpr std::string_view kOldMagic = "ld.so-1.7.0";
constexpr std::string_view kNewMagic = "glibc-ld.so.cache1.1";
constexpr size_t kOldHeader = 16, kOldEntry = 12;
constexpr size_t kNewHeader = 48, kNewEntry = 24;
constexpr uint8_t kBigEndian = 3;

// The entries' flags for a 64-bit library of the C library's own kind, of
// this machine; the loader of this machine takes these. It may take the
// generic ones too (1 and 3).
#if defined(__x86_64__)
constexpr int32_t kThisMachine = 0x0303;
#elif defined(__aarch64__)
constexpr int32_t kThisMachine = 0x0a03;
#else
#error "no loader cache flags for this machine"
#endif
constexpr int32_t kGenericElf = 0x0001, kGenericLibc = 0x0003;

uint32_t u32(std::span<const unsigned char> bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

uint64_t u64(std::span<const unsigned char> bytes, size_t at) {
  uint64_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

bool startsWith(std::span<const unsigned char> bytes, size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() &&
         std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// The NUL-terminated string at offset of strings, or nullopt past its end.
std::optional<std::string_view> stringAt(std::span<const unsigned char> strings, uint32_t offset) {
  if (offset >= strings.size()) return std::nullopt;
  const auto* begin = reinterpret_cast<const char*>(strings.data()) + offset;
  const void* end = std::memchr(begin, '\0', strings.size() - offset);
  if (end == nullptr) return std::nullopt;
  return std::string_view(begin, static_cast<const char*>(end));
}

}  // namespace

std::optional<std::vector<CacheEntry>> parseLdCache(std::span<const unsigned char> bytes) {
  size_t start = 0;
  if (startsWith(bytes, 0, kOldMagic)) {
    if (bytes.size() < kOldHeader) return std::nullopt;
    const uint64_t oldEntries = u32(bytes, 12);
    // The new table follows the old one, aligned as its entries are.
    start = static_cast<size_t>((kOldHeader + oldEntries * kOldEntry + 7) & ~uint64_t{7});
  }
  if (!startsWith(bytes, start, kNewMagic) || bytes.size() - start < kNewHeader) {
    return std::nullopt;
  }
  const std::span<const unsigned char> cache = bytes.subspan(start);
  if (cache[28] == kBigEndian) return std::nullopt;
  const uint64_t count = u32(cache, 20);
  if (count > (cache.size() - kNewHeader) / kNewEntry) return std::nullopt;
  std::vector<CacheEntry> entries;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = kNewHeader + static_cast<size_t>(i) * kNewEntry;
    const auto flags = static_cast<int32_t>(u32(cache, at));
    if (flags != kThisMachine && flags != kGenericElf && flags != kGenericLibc) continue;
    // Names and paths are offsets from the start of this table.
    std::optional<std::string_view> name = stringAt(cache, u32(cache, at + 4));
    std::optional<std::string_view> path = stringAt(cache, u32(cache, at + 8));
    if (!name || !path) return std::nullopt;
    const bool conditional = flags != kThisMachine || u64(cache, at + 16) != 0;
    entries.push_back({*name, *path, conditional});
  }
  return entries;
}

}  // namespace zunk
