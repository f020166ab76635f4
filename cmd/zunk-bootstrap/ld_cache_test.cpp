// The loader's cache read as ldconfig writes it: this machine's own, held
// against what ldconfig lists from it, and small caches made here.

#include "ld_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "test_support.h"

namespace zunk::testing {
namespace {

#if defined(__x86_64__)
// The tag that ldconfig -p prints for this machine's libraries, and the flags parseLdCache takes
// as this machine's own (kThisMachine there).
constexpr std::string_view kLdconfigTag = "libc6,x86-64";
constexpr uint32_t kFlags = 0x0303;
#elif defined(__aarch64__)
constexpr std::string_view kLdconfigTag = "libc6,AArch64";
constexpr uint32_t kFlags = 0x0a03;
#endif

// The span points into text, and parsed entries point into the same bytes, so text must outlive
// both.
std::span<const unsigned char> bytesOf(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(LdCache, FindsEveryEntryThatLdconfigListsForThisMachineAtTheSamePath) {
  std::string ldconfig;
  // The first of these that exists is used; the test is skipped when there is none.
  for (const char* path : {"/sbin/ldconfig", "/usr/sbin/ldconfig", "/usr/bin/ldconfig"}) {
    if (exists(path)) {
      ldconfig = path;
      break;
    }
  }
  if (ldconfig.empty()) GTEST_SKIP() << "no ldconfig here to compare with";
  if (!exists("/etc/ld.so.cache")) GTEST_SKIP() << "no /etc/ld.so.cache here";
  // A copy, which both read: as root the programs the tests run see an
  // empty cache in its place.
  TempDir dir;
  const std::string cache = readFile("/etc/ld.so.cache");
  writeFile(dir / "ld.so.cache", cache);
  // -C makes ldconfig list the copy, and the parser below reads the same bytes, so both see one
  // cache.
  RunResult listed = run({ldconfig, "-p", "-C", dir / "ld.so.cache"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;

  std::optional<std::vector<CacheEntry>> entries = parseLdCache(bytesOf(cache));
  ASSERT_TRUE(entries.has_value());
  std::set<std::pair<std::string, std::string>> ours;
  // Only name and path are compared, as a set of pairs, so a name listed at two paths needs both
  // pairs.
  for (const CacheEntry& entry : *entries) ours.emplace(entry.name, entry.path);

  // "\tlibz.so.1 (libc6,x86-64) => /lib/x86_64-linux-gnu/libz.so.1"
  size_t compared = 0;
  // Splits the listing into lines; a last line without '\n' ends at the end of the output.
  for (size_t at = 0; at < listed.out.size();) {
    size_t end = listed.out.find('\n', at);
    if (end == std::string::npos) end = listed.out.size();
    const std::string line = listed.out.substr(at, end - at);
    at = end + 1;
    const size_t open = line.find(" ("), close = line.find(") => ");
    // Header and summary lines do not start with a tab or lack " (" and ") => ", so they are
    // skipped.
    if (!line.starts_with('\t') || open == std::string::npos || close == std::string::npos) {
      continue;
    }
    const std::string tag = line.substr(open + 2, close - open - 2);
    // A prefix match, so a tag with more after this machine's part still counts.
    if (!tag.starts_with(kLdconfigTag)) continue;
    // From the line above: name "libz.so.1" (after the tab, up to " ("), path
    // "/lib/x86_64-linux-gnu/libz.so.1" (after ") => ").
    const std::string name = line.substr(1, open - 1), path = line.substr(close + 5);
    EXPECT_TRUE(ours.contains({name, path})) << line;
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "ldconfig lists no library of this machine here";
  // Each compared line must match an entry, so the parser found at least as many; it may find
  // more, such as entries with generic flags.
  EXPECT_GE(entries->size(), compared);
}

// A cache in the new format alone, or after an old table of count entries.
std::string makeCache(uint32_t flags, uint64_t hwcap, size_t oldEntries = 0,
                      bool bigEndian = false) {
  std::string old;
  // The old table: its magic padded to 12 bytes, a 4-byte count, 12 bytes per entry, then zeros up
  // to a multiple of 8, as the parser computes it: 3 entries give 16 + 36 = 52, padded to 56.
  if (oldEntries > 0) {
    old = "ld.so-1.7.0";
    old.resize(12, '\0');
    const uint32_t n = static_cast<uint32_t>(oldEntries);
    old.append(reinterpret_cast<const char*>(&n), 4);
    old.append(oldEntries * 12, '\0');
    old.resize((old.size() + 7) & ~size_t{7}, '\0');
  }
  // The new header fills 48 bytes: 20 of magic, the count at 20, the string table size at 24, the
  // byte-order byte at 28 (3 for big-endian, the value the parser refuses) and zeros.
  std::string cache = "glibc-ld.so.cache1.1";
  auto u32 = [&](uint32_t v) { cache.append(reinterpret_cast<const char*>(&v), 4); };
  auto u64 = [&](uint64_t v) { cache.append(reinterpret_cast<const char*>(&v), 8); };
  // Offsets count from the new table's start: the name sits at 72, just past the one 24-byte
  // entry, and the path at 82, after "libfix.so" and its NUL.
  const uint32_t strings = 48 + 24;
  u32(1);  // entries
  u32(0);  // string table size
  cache += static_cast<char>(bigEndian ? 3 : 2);
  cache.append(3, '\0');
  u32(0);
  cache.append(12, '\0');
  // The entry: flags, name offset, path offset, an unused word, then at +16 the hardware
  // capability bits, nonzero meaning conditional.
  u32(flags);
  u32(strings);
  u32(strings + 10);
  u32(0);
  u64(hwcap);
  cache += std::string("libfix.so") + '\0' + "/opt/fix/libfix.so" + '\0';
  return old + cache;
}

TEST(LdCache, ReadsWhatItKnowsAndNothingElse) {
  // The xor case gives the other machine's flags (0x0303 becomes 0x0a03), so its entry is skipped
  // and the cache parses with none. Cut to 60 bytes, the header fits but (60 - 48) / 24 = 0 < 1
  // entry; cut to 80, the name at 72 has no NUL before the end.
  struct Case {
    std::string what;
    std::string bytes;
    std::optional<size_t> entries;  // nullopt: not a cache it knows
    bool conditional = false;
  } cases[] = {
      {"the new format alone", makeCache(kFlags, 0), 1},
      {"after an old table", makeCache(kFlags, 0, 3), 1},
      {"an entry for some processors only", makeCache(kFlags, uint64_t{1} << 62), 1, true},
      {"an entry of another machine", makeCache(0x0a03 ^ 0x0303 ^ kFlags, 0), 0},
      {"the generic flags", makeCache(0x0003, 0), 1, true},
      {"a big-endian cache", makeCache(kFlags, 0, 0, true), std::nullopt},
      {"the old format alone", std::string("ld.so-1.7.0") + std::string(5, '\0'), std::nullopt},
      {"a cut short cache", makeCache(kFlags, 0).substr(0, 60), std::nullopt},
      {"a name past its end", makeCache(kFlags, 0).substr(0, 80), std::nullopt},
      {"something else", "not a cache at all, but long enough to be one", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::vector<CacheEntry>> entries = parseLdCache(bytesOf(c.bytes));
    // A mismatch here ends the case, so a missing result is never read below.
    ASSERT_EQ(entries.has_value(), c.entries.has_value());
    if (!entries) continue;
    ASSERT_EQ(entries->size(), *c.entries);
    if (entries->empty()) continue;
    EXPECT_EQ(entries->front().name, "libfix.so");
    EXPECT_EQ(entries->front().path, "/opt/fix/libfix.so");
    EXPECT_EQ(entries->front().conditional, c.conditional);
  }
}

}  // namespace
}  // namespace zunk::testing
