// The check of whether the loader would start the application, held against
// the loader itself: each start fixture (built with this machine's compiler,
// testing/start_fixture*) is run first, and what the loader does with it,
// a start or a refusal, is what the check must say.

#include "start_check.h"

#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "elf_dynamic.h"
#include "files.h"
#include "test_support.h"

namespace zunk::testing {
namespace {

const std::string kFixtures = ZUNK_START_FIXTURES;

// A program's needs as the build's table has them, read by the build's own
// reader.
struct OwnedNeeds {
  ElfDynamic elf;
  std::vector<std::vector<std::string_view>> versions;
  std::vector<LibraryNeed> libraries;
  AppNeeds needs;
};

std::unique_ptr<OwnedNeeds> needsOf(const std::string& path) {
  auto owned = std::make_unique<OwnedNeeds>();
  OpenedFile file = openForReading(path);
  EXPECT_TRUE(file.fd.valid()) << path;
  Result<ElfDynamic> elf = readElfDynamic(file.fd.get(), path);
  EXPECT_TRUE(elf.has_value()) << (elf ? "" : elf.error().text());
  if (!elf) return owned;
  owned->elf = std::move(*elf);
  const ElfDynamic& e = owned->elf;
  owned->versions.resize(e.needed.size());
  for (size_t i = 0; i < e.needed.size(); ++i) {
    for (const VersionNeed& need : e.versionNeeds) {
      if (need.file != e.needed[i]) continue;
      for (const std::string& v : need.versions) owned->versions[i].push_back(v);
    }
    owned->libraries.push_back({e.needed[i], owned->versions[i]});
  }
  owned->needs = {.loader = e.interpreter,
                  .libraries = owned->libraries,
                  .hasRunPath = e.runPath.has_value(),
                  .runPath = e.runPath ? std::string_view(*e.runPath) : "",
                  .hasRpath = e.rpath.has_value(),
                  .rpath = e.rpath ? std::string_view(*e.rpath) : "",
                  .noDefaultLib = e.noDefaultLib};
  return owned;
}

// The hash of a name in ELF's symbol and version tables (the gABI's
// elf_hash).
uint32_t elfHash(std::string_view name) {
  uint32_t h = 0;
  for (unsigned char c : name) {
    h = (h << 4) + c;
    const uint32_t g = h & 0xf0000000;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// A copy of program at copy whose newest need of a GLIBC_ version from
// libc.so.6 is renamed past any system's ("GLIBC_2.34" becomes
// "GLIBC_9.34", the same length), with its hash to match, so that the loader
// compares it by name and refuses it. Returns the new name.
std::string renameNewestGlibcNeed(const std::string& program, const std::string& copy) {
  std::string bytes = readFile(program);
  auto at = [&](auto& value, size_t offset) {
    std::memcpy(&value, bytes.data() + offset, sizeof value);
  };
  Elf64_Ehdr eh;
  at(eh, 0);
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) at(sections[i], eh.e_shoff + i * sizeof(Elf64_Shdr));
  size_t newestAt = 0;
  std::string newest;
  auto versionKey = [](std::string_view name) {
    std::vector<int> parts;
    for (size_t i = name.find('_') + 1; i < name.size(); i = name.find('.', i) + 1) {
      parts.push_back(std::atoi(name.data() + i));
      if (name.find('.', i) == std::string_view::npos) break;
    }
    return parts;
  };
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_GNU_verneed) continue;
    const Elf64_Shdr& strings = sections[s.sh_link];
    for (size_t need = s.sh_offset;;) {
      Elf64_Verneed vn;
      at(vn, need);
      const char* file = bytes.data() + strings.sh_offset + vn.vn_file;
      for (size_t aux = need + vn.vn_aux; std::strcmp(file, "libc.so.6") == 0;) {
        Elf64_Vernaux va;
        at(va, aux);
        const std::string name = bytes.data() + strings.sh_offset + va.vna_name;
        if (name.starts_with("GLIBC_2.") && versionKey(name) > versionKey(newest)) {
          newest = name;
          newestAt = aux;
        }
        if (va.vna_next == 0) break;
        aux += va.vna_next;
      }
      if (vn.vn_next == 0) break;
      need += vn.vn_next;
    }
    if (newest.empty()) break;
    Elf64_Vernaux va;
    at(va, newestAt);
    std::string renamed = newest;
    renamed[std::strlen("GLIBC_")] = '9';
    bytes.replace(strings.sh_offset + va.vna_name, renamed.size(), renamed);
    va.vna_hash = elfHash(renamed);
    std::memcpy(bytes.data() + newestAt, &va, sizeof va);
    writeFile(copy, bytes, 0755);
    return renamed;
  }
  ADD_FAILURE() << program << " needs no GLIBC_2 version of libc.so.6";
  return "";
}

struct LoaderVerdict {
  bool starts;
  std::string said;  // what the loader wrote, or why the program did not run
};

LoaderVerdict runByTheLoader(const std::string& program, const std::string& libraryPath) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  if (!libraryPath.empty()) env.push_back("LD_LIBRARY_PATH=" + libraryPath);
  RunResult r = run({program}, {.env = env});
  if (r.exitCode == 0 && r.out == "started\n") return {true, ""};
  std::string said = r.err;
  if (said.empty()) said = "status " + std::to_string(r.exitCode) + ", nothing said";
  return {false, said};
}

TEST(StartCheck, SaysWhatTheLoaderDoesWithEachFixture) {
  if (!runByTheLoader(kFixtures + "/plain", "").starts) {
    GTEST_SKIP() << "the plain fixture does not start here, so the loader cannot judge";
  }
  TempDir dir;
  const std::string renamedName = renameNewestGlibcNeed(kFixtures + "/plain", dir / "renamed");
  struct Case {
    std::string fixture;
    std::string libraryPath;  // LD_LIBRARY_PATH, for the loader and the check
    std::string blocker;      // what the check must say: "" when the loader starts it
  } cases[] = {
      {"plain", "", ""},
      {"static", "", ""},
      {"right-release", "", ""},
      {"needs-newer", "", kFixtures + "/old/libfix.so.1 lacks FIX_2.0"},
      {"needs-newer", kFixtures + "/new", ""},
      {"needs-newer", "/nonexistent:" + kFixtures + "/old",
       kFixtures + "/old/libfix.so.1 lacks FIX_2.0"},
      {"lib-nowhere", "", "libfixgone.so.1 is found nowhere"},
      {"lib-nowhere", kFixtures + "/old;" + kFixtures + "/gone", ""},
      {"no-loader", "", "the loader /nonexistent/ld-zunk-test.so.1 is not there"},
      {dir / "renamed", "", "libc.so.6 lacks " + renamedName},
  };
  for (const Case& c : cases) {
    const std::string program = c.fixture.starts_with('/') ? c.fixture
                                                           : kFixtures + "/" + c.fixture;
    SCOPED_TRACE(program + (c.libraryPath.empty() ? "" : " with LD_LIBRARY_PATH=" + c.libraryPath));
    const LoaderVerdict loader = runByTheLoader(program, c.libraryPath);
    std::unique_ptr<OwnedNeeds> needs = needsOf(program);
    const std::vector<std::string> blockers = startBlockers(
        needs->needs, {.origin = kFixtures, .libraryPath = c.libraryPath});
    std::string said;
    for (const std::string& b : blockers) said += (said.empty() ? "" : "; ") + b;
    std::printf("%s\n  loader: %s\n  check:  %s\n", program.c_str(),
                loader.starts ? "starts it" : loader.said.c_str(),
                said.empty() ? "nothing in the way" : said.c_str());
    EXPECT_EQ(blockers.empty(), loader.starts) << loader.said;
    if (c.blocker.empty()) {
      EXPECT_EQ(said, "");
    } else {
      ASSERT_EQ(blockers.size(), 1u) << said;
      // The C library's path is where this system keeps it.
      EXPECT_TRUE(said.ends_with(c.blocker)) << said;
    }
  }
}

// Built by hand: what the check cannot decide counts as found, and what no
// loader would take is passed over.
TEST(StartCheck, WhatItCannotDecideCountsAsFound) {
  TempDir dir;
  writeFile(dir / "garbage-cache", "a cache of a format nobody knows, long enough to be one");
  ::mkdir((dir / "notelf").c_str(), 0755);
  writeFile(dir / "notelf/libfix.so.1", "not an ELF file at all, but named like a library");
  const std::string elsewhere = dir / "elsewhere";
  ::mkdir(elsewhere.c_str(), 0755);
  // A library of another class in the way: the loader passes over it.
  std::string other = readFile(kFixtures + "/old/libfix.so.1");
  other[EI_CLASS] = ELFCLASS32;
  writeFile(elsewhere + "/libfix.so.1", other);

  constexpr std::string_view kFix2[] = {"FIX_2.0"};
  const LibraryNeed fix[] = {{"libfix.so.1", kFix2}};
  struct Case {
    std::string what;
    std::string runPath;
    std::string cacheFile;
    bool found;
  } cases[] = {
      {"a RUNPATH with $LIB", "/nonexistent:$LIB/fix", "/nonexistent", true},
      {"a RUNPATH with ${PLATFORM}", "/${PLATFORM}", "/nonexistent", true},
      {"a relative RUNPATH", "fix", "/nonexistent", true},
      {"an empty RUNPATH entry", "/nonexistent::/x", "/nonexistent", true},
      {"a cache of an unknown format", "/nonexistent", dir / "garbage-cache", true},
      {"a file that is not ELF", dir / "notelf", "/nonexistent", true},
      {"$ORIGIN, and the release it leads to", "$ORIGIN/new", "/nonexistent", true},
      {"${ORIGIN}, and the release it leads to", "${ORIGIN}/old", "/nonexistent", false},
      {"a library of another class passed over", elsewhere, "/nonexistent", false},
      {"no cache at all, and nowhere else", "/nonexistent", "/nonexistent", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AppNeeds needs = {
        .loader = "", .libraries = fix, .hasRunPath = true, .runPath = c.runPath};
    const AppNeeds dynamic = {.loader = "/nonexistent-loader-but-not-asked",
                              .libraries = fix,
                              .hasRunPath = true,
                              .runPath = c.runPath};
    EXPECT_TRUE(startBlockers(needs, {.origin = kFixtures, .cacheFile = c.cacheFile}).empty())
        << "a static program needs nothing";
    std::vector<std::string> blockers = startBlockers(
        dynamic, {.origin = kFixtures, .cacheFile = c.cacheFile});
    ASSERT_FALSE(blockers.empty());
    EXPECT_EQ(blockers.front(), "the loader /nonexistent-loader-but-not-asked is not there");
    EXPECT_EQ(blockers.size() == 1, c.found) << ::testing::PrintToString(blockers);
  }
}

}  // namespace
}  // namespace zunk::testing
