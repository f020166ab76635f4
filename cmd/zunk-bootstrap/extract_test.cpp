// Extraction mode of the built installers: what lands at the target, with
// which permissions, and that every failure leaves the target as it was.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace zunk::testing {
namespace {

constexpr std::string_view kTempPrefix = ".zunk-update-";

RunResult extract(const std::string& target, const std::string& installer = installerPath(),
                  mode_t umask = 022) {
  return run({installer, "--extract", target}, {.umask = umask});
}

TEST(Extract, WritesTheApplicationWithMode0755WhateverTheUmask) {
  TempDir dir;
  RunResult r = extract(dir / "zunk", installerPath(), 077);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(readFile(dir / "zunk") == standinBytes());
  EXPECT_EQ(modeOf(dir / "zunk"), 0755u);
  EXPECT_TRUE(filesStartingWith(dir.path(), kTempPrefix).empty());
}

TEST(Extract, ARelativeTargetLandsInTheWorkingDirectory) {
  TempDir dir;
  RunResult r = run({installerPath(), "--extract", "zunk"}, {.cwd = dir.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(readFile(dir / "zunk") == standinBytes());
}

TEST(Extract, KeepsThePermissionsOfTheCopyItReplaces) {
  TempDir dir;
  writeFile(dir / "zunk", "old program", 0500);
  RunResult r = extract(dir / "zunk");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(readFile(dir / "zunk") == standinBytes());
  EXPECT_EQ(modeOf(dir / "zunk"), 0500u);
}

TEST(Extract, ReplacesASymbolicLinkByAFileWithThePermissionsOfWhatItPointedTo) {
  TempDir dir;
  writeFile(dir / "real", "old program", 0700);
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "zunk").c_str()), 0);
  RunResult r = extract(dir / "zunk");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  struct stat st{};
  ASSERT_EQ(::lstat((dir / "zunk").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(readFile(dir / "zunk") == standinBytes());
  EXPECT_EQ(readFile(dir / "real"), "old program");
}

// A target no program can be written to is refused before anything is:
// no temporary file is made, so none is written, synced and removed.
TEST(Extract, RefusesADirectoryOrAnEmptyPathBeforeWritingAnything) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "zunk").c_str(), 0755), 0);
  struct Case {
    std::string target;
    std::string error;
  } cases[] = {
      {dir / "zunk", "error: replace: " + dir.path() + "/zunk: is a directory\n"},
      {dir / "zunk/", "error: replace: " + dir.path() + "/zunk: is a directory\n"},
      {"", "error: extract: the target path is empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("target \"" + c.target + "\"");
    std::vector<std::string> argv = {installerPath(), "--extract", c.target};
    // Under strace where it is installed: no file may even be created. (Not
    // under an emulator, whose own calls strace would see.)
    const bool traced = exists("/usr/bin/strace") && emulation().empty();
    if (traced) {
      argv.insert(argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-o", dir / "trace", "-e",
                                 "trace=openat,linkat"});
    }
    RunOptions options{.cwd = dir.path()};
    // LeakSanitizer cannot look at a traced program.
    if (traced && sanitizerBuild().contains("address"))
      options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    RunResult r = run(argv, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.error);
    if (traced) {
      const std::string trace = readFile(dir / "trace");
      EXPECT_EQ(trace.find("O_TMPFILE"), std::string::npos) << trace;
      EXPECT_EQ(trace.find(kTempPrefix), std::string::npos) << trace;
    }
    EXPECT_TRUE(filesStartingWith(dir.path(), kTempPrefix).empty());
    EXPECT_TRUE(filesStartingWith("/", kTempPrefix).empty());
  }
}

// Its one line cannot be written to a standard error that stays full: the
// installer gives up on it after a while and ends all the same.
TEST(Extract, AStandardErrorThatStaysFullHoldsNothingUp) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "zunk").c_str(), 0755), 0);
  RunResult r = run({installerPath(), "--extract", dir / "zunk"},
                    {.stderrFullThroughout = true, .timeoutMs = 30000});
  EXPECT_EQ(r.exitCode, 1) << "ended by signal " << r.signal;
}

TEST(Extract, FailsInAMissingDirectoryWithoutCreatingIt) {
  TempDir dir;
  RunResult r = extract(dir / "missing/zunk");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: create temp file: open " + dir.path() +
                       "/missing: no such file or directory\n");
  EXPECT_FALSE(exists(dir / "missing"));
}

// Installers whose payloads break the gzip format in one way each: the old
// program must survive every one of them, with no temporary file left.
TEST(Extract, RefusesAMalformedPayloadAndKeepsTheOldProgram) {
  struct Case {
    const char* variant;
    const char* error;
  } cases[] = {
      {"bad-crc", "error: extract: gzip: incorrect data check\n"},
      {"bad-length", "error: extract: gzip: incorrect length check\n"},
      {"truncated", "error: extract: gzip: unexpected end of stream\n"},
      {"trailing-garbage", "error: extract: gzip: invalid data after the end of a member\n"},
      {"not-gzip", "error: decompress: gzip: not a gzip stream\n"},
      // Indexed payloads, decoded in parallel: each member is checked against
      // its trailer and its own header's sizes.
      {"indexed-bad-crc", "error: extract: gzip: member 3: incorrect data check\n"},
      {"indexed-bad-isize", "error: extract: gzip: member 3: incorrect length check\n"},
      {"indexed-two-bad", "error: extract: gzip: member 2: incorrect data check\n"},
      {"indexed-longer", "error: extract: gzip: member 2: longer than its header says\n"},
      {"indexed-shorter", "error: extract: gzip: member 2: shorter than its header says\n"},
      {"indexed-gap", "error: extract: gzip: member 4: compressed data ends before its size\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    TempDir dir;
    writeFile(dir / "zunk", "old program", 0751);
    RunResult r = extract(dir / "zunk", installerPath(c.variant));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(dir / "zunk"), "old program");
    EXPECT_EQ(modeOf(dir / "zunk"), 0751u);
    EXPECT_TRUE(filesStartingWith(dir.path(), kTempPrefix).empty());
  }
}

// A member with two index subfields carries no index that a reader could
// trust, so the payload is read as any gzip stream.
TEST(Extract, ReadsEveryMemberAndSkipsOptionalHeaderFields) {
  for (const char* variant : {"two-members", "header-fields", "indexed-two-subfields"}) {
    SCOPED_TRACE(variant);
    TempDir dir;
    RunResult r = extract(dir / "zunk", installerPath(variant));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(dir / "zunk") == standinBytes());
  }
}

// Members larger than all the decoder's buffers together (two of 5 MiB; an
// index may promise up to 16 MiB): one buffer is made all the same, and they
// are decoded in turn, on every CPU count.
TEST(Extract, DecodesMembersLargerThanItsBuffers) {
  std::string expected;
  while (expected.size() < 10 * 1024 * 1024) expected += largeBytes();
  expected.resize(10 * 1024 * 1024);
  TempDir dir;
  for (const char* cpus : {"", "0"}) {
    SCOPED_TRACE(std::string("CPUs: ") + (*cpus ? cpus : "all"));
    std::vector<std::string> argv = {installerPath("indexed-huge"), "--extract", dir / "zunk"};
    if (*cpus) argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", cpus});
    RunResult r = run(argv, {.timeoutMs = 30000});
    EXPECT_EQ(r.exitCode, 0) << "ended by signal " << r.signal << ": " << r.err;
    EXPECT_TRUE(readFile(dir / "zunk") == expected);
  }
}

// Members are decoded on as many threads as there are CPUs to use; with
// several failing, the report names the first in stream order every time,
// whichever thread came to its member first.
TEST(Extract, DecodesAnIndexedPayloadOnTheCpusItMayUse) {
  TempDir dir;
  for (const char* cpus : {"", "0"}) {
    SCOPED_TRACE(std::string("CPUs: ") + (*cpus ? cpus : "all"));
    std::vector<std::string> argv = {installerPath("indexed"), "--extract", dir / "zunk"};
    if (*cpus) argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", cpus});
    RunResult r = run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(dir / "zunk") == largeBytes());
    EXPECT_EQ(modeOf(dir / "zunk"), 0755u);
  }
  for (int round = 0; round < 10; ++round) {
    RunResult r = extract(dir / "zunk", installerPath("indexed-two-bad"));
    EXPECT_EQ(r.err, "error: extract: gzip: member 2: incorrect data check\n") << round;
  }
  EXPECT_TRUE(filesStartingWith(dir.path(), kTempPrefix).empty());
}

}  // namespace
}  // namespace zunk::testing
