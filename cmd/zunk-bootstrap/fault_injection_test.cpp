// Faults injected into a real extraction with strace: every failure must leave
// the old program as it was and no temporary file behind, and only a kill
// before the rename may leave one. Also: a really full disk, two installers
// racing for the same path, and what the system-call trace shows of a
// normal install.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace zunk::testing {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";
constexpr std::string_view kTempPrefix = ".zunk-update-";
const std::string kOld = "old program\n";

// strace ends itself the way its tracee ended.
bool killed(const RunResult& r) { return r.signal == SIGKILL || r.exitCode == 128 + SIGKILL; }

// The command that runs argv under strace with options. LeakSanitizer cannot
// check a traced program (it must trace the program itself), so a sanitized
// one is told to leave leaks alone there.
std::vector<std::string> underStrace(const std::vector<std::string>& options,
                                     const std::vector<std::string>& argv) {
  std::vector<std::string> command = {kStrace};
  if (sanitizerBuild().contains("address")) {
    command.insert(command.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
  }
  command.insert(command.end(), options.begin(), options.end());
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// Which of the program's calls named name (counted as strace's when= counts)
// is the nth one on the temporary file: for openat, the one that creates it,
// unnamed (O_TMPFILE) or under its name. calls is a trace of one process, one
// call a line.
std::string callOnTemp(const std::vector<std::string>& calls, const std::string& name, int nth) {
  std::string fd;  // the temporary file's, while it is open
  int ordinal = 0, onTemp = 0;
  for (const std::string& call : calls) {
    const bool creates = call.starts_with("openat(") &&
                         (call.contains(kTempPrefix) || call.contains("O_TMPFILE"));
    if (creates) fd = call.substr(call.rfind(' ') + 1);
    if (!call.starts_with(name + "(")) continue;
    ++ordinal;
    const bool onFd = !fd.empty() && (call.starts_with(name + "(" + fd + ",") ||
                                      call.starts_with(name + "(" + fd + ")"));
    if (name == "openat" ? creates : onFd) {
      if (++onTemp == nth) return std::to_string(ordinal);
    }
    if (name == "close" && onFd) fd.clear();
  }
  ADD_FAILURE() << "no " << name << " number " << nth << " on the temporary file in a trace of "
                << calls.size() << " calls";
  return "0";
}

// The two ways a payload is copied: "large" is one gzip member, streamed
// through zlib by the main thread with write; "indexed" holds the same
// program in indexed members, decoded on every CPU with pwrite64.
constexpr const char* kVariants[] = {"large", "indexed"};

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!exists(kStrace)) GTEST_SKIP() << "strace is not installed (Debian package strace)";
    if (std::string why = emulation(); !why.empty()) {
      GTEST_SKIP() << why << ": strace and its faults would meet the emulator's system calls";
    }
  }
  // Extracts a variant to a fresh target under strace, injecting a fault.
  // Counts are per thread: the calls the main thread makes are counted as in
  // cleanCalls, whatever the decoding threads do.
  RunResult extractWith(const std::string& variant, const std::string& inject) const {
    return extractWith(variant, std::vector{inject});
  }
  // The same with several faults, writing the trace of the calls named in
  // traced (strace's trace= list, which must name every call a fault is
  // injected into) to trace.
  RunResult extractWith(const std::string& variant, const std::vector<std::string>& injections,
                        const std::string& traced = "all",
                        const std::string& trace = "/dev/null") const {
    writeFile(target, kOld, 0750);
    std::vector<std::string> options = {"-f", "-o", trace, "-e", "trace=" + traced};
    for (const std::string& inject : injections)
      options.insert(options.end(), {"-e", "inject=" + inject});
    return run(underStrace(options, {installerPath(variant), "--extract", target}));
  }
  // The main thread's calls in a clean extraction elsewhere, in order. Faults
  // are aimed at our calls by their number in it: a dynamically linked
  // installer (as a sanitized build makes) has its loader open and close
  // files first.
  std::vector<std::string> cleanCalls(const std::string& variant) const {
    TempDir elsewhere;
    const std::string trace = elsewhere / "trace";
    RunResult r = run(underStrace({"-o", trace, "-e", "trace=openat,write,fsync,close"},
                                  {installerPath(variant), "--extract", elsewhere / "zunk"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> calls;
    std::istringstream lines(readFile(trace));
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    return calls;
  }
  // The fault for the nth write of the copy: only the copy writes in the
  // decoding threads, with pwrite64.
  std::string copyWrite(const std::string& variant, const std::vector<std::string>& calls,
                        const std::string& fault, int nth) const {
    if (variant == "indexed") return "pwrite64:" + fault + ":when=" + std::to_string(nth);
    return "write:" + fault + ":when=" + callOnTemp(calls, "write", nth + 1);
  }
  std::vector<std::string> temps() const { return filesStartingWith(dir.path(), kTempPrefix); }

  TempDir dir;
  std::string target = dir / "zunk";
};

TEST_F(FaultInjection, AFailingStepReportsItselfAndLeavesTheOldProgram) {
  const std::string temp = dir / std::string(kTempPrefix);
  for (const std::string variant : kVariants) {
    const std::vector<std::string> calls = cleanCalls(variant);
    struct Case {
      std::string inject;
      std::string begins;
      std::string ends;
    } cases[] = {
        {copyWrite(variant, calls, "error=ENOSPC", 2), "error: extract: write " + temp,
         ": no space left on device\n"},
        {copyWrite(variant, calls, "error=EIO", 2), "error: extract: write " + temp,
         ": input/output error\n"},
        // Some FUSE file systems take nothing and say so: not a reason to
        // try for ever.
        {copyWrite(variant, calls, "retval=0", 2), "error: extract: write " + temp,
         ": input/output error\n"},
        {"fsync:error=EIO:when=" + callOnTemp(calls, "fsync", 1), "error: extract: fsync " + temp,
         ": input/output error\n"},
        {"close:error=EIO:when=" + callOnTemp(calls, "close", 1), "error: extract: close " + temp,
         ": input/output error\n"},
        {"renameat:error=EACCES", "error: replace: rename " + temp,
         " " + target + ": permission denied\n"},
        {"renameat:error=EXDEV", "error: replace: rename " + temp,
         " " + target + ": invalid cross-device link\n"},
        {"openat:error=EMFILE:when=" + callOnTemp(calls, "openat", 1),
         "error: create temp file: open " + temp, ": too many open files\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(variant + ": " + c.inject);
      RunResult r = extractWith(variant, c.inject);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(r.err.starts_with(c.begins) && r.err.ends_with(c.ends)) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(readFile(target), kOld);
      EXPECT_EQ(modeOf(target), 0750u);
      EXPECT_TRUE(temps().empty());
    }
  }
}

TEST_F(FaultInjection, AKillBeforeTheRenameLeavesTheOldProgramAndOneTemporaryFile) {
  for (const std::string variant : kVariants) {
    const std::vector<std::string> calls = cleanCalls(variant);
    struct Case {
      std::string inject;
      bool tempComplete;  // killed after the copy, or in the middle of it
    } cases[] = {
        {copyWrite(variant, calls, "signal=KILL", 4), false},
        {"renameat:signal=KILL", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(variant + ": " + c.inject);
      RunResult r = extractWith(variant, c.inject);
      EXPECT_TRUE(killed(r));
      EXPECT_EQ(readFile(target), kOld);
      std::vector<std::string> left = temps();
      ASSERT_EQ(left.size(), 1u);
      const std::string temp = readFile(dir / left[0]);
      EXPECT_EQ(temp == largeBytes(), c.tempComplete) << temp.size() << " bytes written";
      // Streamed, the file holds a start of the program; decoded in parallel,
      // members land at their places and the rest is still a hole.
      if (variant == "large") EXPECT_TRUE(largeBytes().starts_with(temp));
      ::unlink((dir / left[0]).c_str());
    }
  }
}

TEST_F(FaultInjection, AKillAfterTheRenameLeavesTheWholeNewProgram) {
  // The directory is synced after the rename: a kill there is after the
  // replacement, which must then be complete.
  for (const std::string variant : kVariants) {
    SCOPED_TRACE(variant);
    RunResult r = extractWith(variant, "fsync:signal=KILL:when=2");
    EXPECT_TRUE(killed(r));
    EXPECT_TRUE(readFile(target) == largeBytes());
    EXPECT_TRUE(temps().empty());
  }
}

// While the program is written, the disk is kept busy behind it: the
// write-back of each stretch written is started, and every few stretches what
// has been written is flushed, all before the final sync, which is still
// made. Where the file system refuses either, it is asked once and the
// program is written all the same; a flush that fails fails the extraction,
// since the final sync on the same file need not report that failure again.
TEST_F(FaultInjection, TheDiskWorksWhileThePayloadIsDecodedAndAFailedFlushFails) {
  constexpr uint64_t kStretch = 1024 * 1024;  // asked for once written
  const std::regex asked(
      R"re(^[0-9]+ +sync_file_range\([0-9]+, ([0-9]+), ([0-9]+), SYNC_FILE_RANGE_WRITE)re");
  const std::regex flush(R"re(^[0-9]+ +fdatasync\()re");
  const std::string content = largeBytes() + largeBytes() + largeBytes();
  const uint64_t size = content.size();
  ASSERT_GT(size, 8 * kStretch);
  struct Case {
    const char* name;
    std::vector<std::string> injections;
    bool writeBackTaken, flushTaken;  // asked for once only where not
    bool fails;
  } cases[] = {
      {"taken", {}, true, true, false},
      {"write-back not implemented", {"sync_file_range:error=ENOSYS"}, false, true, false},
      {"write-back failing", {"sync_file_range:error=EIO"}, false, true, false},
      {"flush refused", {"fdatasync:error=EINVAL"}, true, false, false},
      {"flush failing", {"fdatasync:error=EIO"}, true, false, true},
  };
  // The whole program in one member, read by zlib and written with write;
  // the same in indexed members, decoded on every CPU and written with
  // pwrite64. Each write is held back a little, so that the thread that
  // follows the writer has its turn whatever else the machine does.
  for (const std::string variant : {"long", "indexed-long"}) {
    const std::string held = (variant == "long" ? "write" : "pwrite64") +
                             std::string(":delay_exit=10000");
    for (const Case& c : cases) {
      SCOPED_TRACE(variant + ": " + c.name);
      const std::string traceFile = dir / ".trace";
      std::vector<std::string> injections = c.injections;
      injections.push_back(held);
      RunResult r = extractWith(variant, injections,
                                "write,pwrite64,sync_file_range,fdatasync,fsync", traceFile);
      std::vector<std::pair<uint64_t, uint64_t>> ranges;
      size_t flushes = 0;
      bool afterSync = false;
      std::istringstream lines(readFile(traceFile));
      for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        const bool asks = std::regex_search(line, m, asked);
        if (asks) ranges.emplace_back(std::stoull(m[1]), std::stoull(m[2]));
        if (std::regex_search(line, flush)) ++flushes;
        EXPECT_FALSE(afterSync && (asks || std::regex_search(line, flush))) << line;
        afterSync = afterSync || line.contains(" fsync(");
      }
      ::unlink(traceFile.c_str());
      EXPECT_TRUE(temps().empty());
      if (c.fails) {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(
            r.err.starts_with("error: extract: fdatasync " + dir / std::string(kTempPrefix)) &&
            r.err.ends_with(": input/output error\n"))
            << r.err;
        EXPECT_TRUE(readFile(target) == kOld);
        EXPECT_EQ(modeOf(target), 0750u);
        EXPECT_EQ(flushes, 1u);
        continue;
      }
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(readFile(target) == content);
      if (c.flushTaken) {
        EXPECT_GE(flushes, 1u);
      } else {
        EXPECT_EQ(flushes, 1u);
      }
      if (!c.writeBackTaken) {
        EXPECT_EQ(ranges.size(), 1u);
        continue;
      }
      // Every byte written from the start on, once, a stretch or more at a
      // time; what was written last may be left to the final sync.
      uint64_t end = 0;
      for (const auto& [offset, length] : ranges) {
        EXPECT_EQ(offset, end);
        EXPECT_GE(length, kStretch);
        end = offset + length;
      }
      EXPECT_LE(end, size);
      EXPECT_GT(end, size / 2);
    }
  }
}

// The temporary file is made unnamed and locked, then named; where the
// kernel will not link it directly, through /proc; where it cannot be made
// unnamed or linked at all, it is created under its name, private to us
// until it is locked, and locked without waiting: a name that someone else
// opened and locked first is removed and another one tried.
TEST_F(FaultInjection, WhereTheFileCannotBeMadeUnnamedItIsMadeAnotherWay) {
  const std::vector<std::string> calls = cleanCalls("large");
  const std::string unnamedFile = callOnTemp(calls, "openat", 1);
  const std::string noUnnamedFile = "openat:error=EOPNOTSUPP:when=" + unnamedFile;
  // The create under a name that follows an unnamed file that cannot be
  // linked (strace takes one fault for each call, so the first is shaped
  // through linkat).
  const std::string firstNamedCreate = std::to_string(std::stoi(unnamedFile) + 1);
  const std::string temp = "\"(\\.zunk-update-[0-9]+)\"";
  const std::regex throughProc(
      "(^|\n)[0-9]* *linkat\\(AT_FDCWD, \"/proc/self/fd/[0-9]+\", [0-9]+, " + temp +
      ", AT_SYMLINK_FOLLOW\\) = 0\n");
  const std::regex created("(^|\n)[0-9]* *openat\\([0-9]+, " + temp +
                           ", O_RDWR\\|O_CREAT\\|O_EXCL\\|O_CLOEXEC, 0600\\) = [0-9]+\n");
  struct Case {
    const char* name;
    std::vector<std::string> injections;
    bool linkedThroughProc;
    size_t namesCreated;  // under their names, each one private
  } cases[] = {
      {"the kernel refuses the direct link", {"linkat:error=EPERM:when=1"}, true, 0},
      {"no link at all", {"linkat:error=ENOENT"}, false, 1},
      {"no unnamed file", {noUnnamedFile}, false, 1},
      {"someone else locks the first name first",
       {noUnnamedFile, "flock:error=EAGAIN:when=1"},
       false,
       2},
      // The first name is forgotten by the signal handlers, which then
      // take the second.
      {"someone else takes the first name first",
       {"linkat:error=ENOENT", "openat:error=EEXIST:when=" + firstNamedCreate},
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string traceFile = dir / ".trace";
    RunResult r = extractWith("large", c.injections, "openat,linkat,unlinkat,flock", traceFile);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(target) == largeBytes());
    EXPECT_EQ(modeOf(target), 0750u);
    EXPECT_TRUE(temps().empty());

    const std::string trace = readFile(traceFile);
    EXPECT_EQ(std::regex_search(trace, throughProc), c.linkedThroughProc) << trace;
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), created);
         it != std::sregex_iterator(); ++it) {
      names.push_back((*it)[2]);
    }
    EXPECT_EQ(names.size(), c.namesCreated) << trace;
    // Each name but the last was given up at once.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      EXPECT_TRUE(trace.contains("unlinkat(")) << trace;
      EXPECT_TRUE(
          std::regex_search(trace, std::regex("unlinkat\\([0-9]+, \"" + names[i] + "\", 0\\) = 0")))
          << names[i] << "\n"
          << trace;
    }
    ::unlink(traceFile.c_str());
  }
}

// The same in install mode, where the desktop entry and the icon keep the
// mode they are made with. Where no unnamed file can be named (an NFS
// home), each file is created under its name private to us (0600) until it
// is locked, then given its mode less the umask; and the umask is ours again
// afterwards, for the directories made later and for the children.
TEST_F(FaultInjection, InstallModeWhereNoUnnamedFileCanBeNamedKeepsTheUmask) {
  struct Case {
    mode_t umask;
    mode_t files;  // the entry, the icon and mimeapps.list
    mode_t dirs;   // those made after the program and the entry
  } cases[] = {{077, 0600, 0700}, {022, 0644, 0755}};
  for (const Case& c : cases) {
    SCOPED_TRACE("umask 0" + std::to_string(c.umask / 8) + std::to_string(c.umask % 8));
    Sandbox box;
    // As xdg-utils writes mimeapps.list: through a shell redirection.
    box.addTool("xdg-mime",
                "printf '[Default Applications]\\n%s=%s\\n' \"$3\" \"$2\" > "
                "\"${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list\"\n");
    const std::string traceFile = box.root / "trace";
    RunResult r = run(underStrace({"-f", "-o", traceFile, "-e", "trace=openat,linkat", "-e",
                                   "inject=linkat:error=ENOENT"},
                                  {installerPath()}),
                      {.env = box.env(box.tools), .umask = c.umask});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string share = box.home + "/.local/share";
    const std::string apps = share + "/icons/hicolor/256x256/apps";
    for (const std::string& file : {share + "/applications/zunk.desktop", apps + "/zunk.png",
                                    box.home + "/.config/mimeapps.list"}) {
      EXPECT_EQ(modeOf(file), c.files) << file;
    }
    for (const std::string& dir : {share + "/icons", share + "/icons/hicolor", apps}) {
      EXPECT_EQ(modeOf(dir), c.dirs) << dir;
    }
    // Every file of ours was created private: the program, the entry, the
    // icon.
    const std::string trace = readFile(traceFile);
    const std::regex created(
        R"re(openat\([0-9]+, "(\.zunk[^"]*)", [^)]*O_CREAT[^)]*, (0[0-7]*)\))re");
    size_t files = 0;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), created);
         it != std::sregex_iterator(); ++it, ++files) {
      EXPECT_EQ((*it)[2], "0600") << (*it)[1];
    }
    EXPECT_EQ(files, 3u) << trace;
  }
}

TEST(FullDisk, AFullFileSystemLeavesTheOldProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  for (const std::string variant : kVariants) {
    SCOPED_TRACE(variant);
    TempDir dir;
    // A 1 MiB tmpfs in a mount namespace of its own: the 3 MiB program cannot fit.
    const std::string script =
        "mount --make-rprivate / && mount -t tmpfs -o size=1m zunk-test \"$1\" || exit 125\n"
        "printf 'old program\\n' > \"$1/zunk\"\n"
        "\"$2\" --extract \"$1/zunk\"; echo \"status $?\"\n"
        "cat \"$1/zunk\"; ls -A \"$1\"\n";
    RunResult r = run({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, "sh", dir.path(),
                       installerPath(variant)},
                      {.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}});
    if (noPrivateMountNamespace(r)) GTEST_SKIP() << "no private mount namespace here: " << r.err;
    EXPECT_TRUE(
        std::regex_match(r.err, std::regex("error: extract: write " + dir.path() +
                                           "/\\.zunk-update-[0-9]+: no space left on device\n")))
        << r.err;
    EXPECT_EQ(r.out, "status 1\nold program\nzunk\n");
  }
}

TEST(Concurrency, TwoInstallersRacingLeaveOneWholeCopy) {
  TempDir dir;
  const std::string target = dir / "zunk";
  for (int round = 0; round < 10; ++round) {
    // One of each way of copying, and then each against itself.
    const std::string first = kVariants[round % 2], second = kVariants[(round / 2) % 2];
    SCOPED_TRACE(std::to_string(round) + ": " + first + " and " + second);
    RunResult a, b;
    std::thread one([&] { a = run({installerPath(first), "--extract", target}); });
    std::thread two([&] { b = run({installerPath(second), "--extract", target}); });
    one.join();
    two.join();
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;
    EXPECT_TRUE(readFile(target) == largeBytes());
    EXPECT_TRUE(filesStartingWith(dir.path(), kTempPrefix).empty());
  }
}

// Each installer removes what killed runs left before it makes its own
// temporary files; the files of the others, running beside it, are locked
// (or too young) and stay.
TEST(Concurrency, TenInstallersRacingIntoOneHomeLeaveOneWholeCopy) {
  Sandbox box;
  std::vector<RunResult> results(10);
  std::vector<std::thread> installers;
  for (RunResult& result : results) {
    installers.emplace_back(
        [&] { result = run({installerPath("large")}, {.env = box.env(box.tools)}); });
  }
  for (std::thread& installer : installers) installer.join();
  for (const RunResult& r : results) EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(readFile(box.installed()) == largeBytes());
  EXPECT_TRUE(exists(box.home + "/.local/share/applications/zunk.desktop"));
  EXPECT_EQ(run({"/usr/bin/find", box.home, "-name", ".zunk*-*"}).out, "");
}

// The system calls of one process, in order, from an strace -f output file.
// strace pads the process id column with spaces to a fixed width, so a short
// id is followed by several.
std::vector<std::string> callsOf(const std::string& trace, const std::string& pid) {
  std::vector<std::string> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(pid + " ")) continue;
    const size_t call = line.find_first_not_of(' ', pid.size());
    if (call != std::string::npos) calls.push_back(line.substr(call));
  }
  return calls;
}

// What report-fds writes for a child that got its three streams, no
// blocked signal and no ignored one.
std::string reportOfAChildWithNothingOfOurs(const std::string& name) {
  return name + ": 0 1 2; SigBlk: 0000000000000000; SigIgn: 0000000000000000\n";
}

TEST(SystemCalls, TheProgramIsSyncedBeforeItsRenameAndChildrenGetOnlyTheirStreams) {
  if (!exists(kStrace)) GTEST_SKIP() << "strace is not installed (Debian package strace)";
  if (std::string why = emulation(); !why.empty()) {
    GTEST_SKIP() << why << ": strace would trace the emulator";
  }
  Sandbox box;
  // Every host tool the installer starts reports the descriptors it got.
  for (const char* tool :
       {"pkg-config", "update-desktop-database", "xdg-mime", "gtk-update-icon-cache"}) {
    ::unlink((box.tools + "/" + tool).c_str());
    ASSERT_EQ(::symlink(ZUNK_REPORT_FDS, (box.tools + "/" + tool).c_str()), 0);
  }
  std::vector<std::string> env = box.env(box.tools);
  env.push_back("REPORT_FDS_LOG=" + box.log);
  const std::string traceFile = box.root / "trace";
  RunResult r = run(
      underStrace(
          {"-f", "-o", traceFile, "-e",
           "trace=open,openat,fcntl,flock,linkat,fsync,fdatasync,close,rename,renameat,renameat2"},
          {installerPath()}),
      {.env = env});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // Started with descriptors 3 and 7 open and SIGUSR1 blocked (see RunOptions),
  // the installer hands on neither.
  EXPECT_EQ(readFile(box.log), reportOfAChildWithNothingOfOurs("pkg-config") +
                                   reportOfAChildWithNothingOfOurs("pkg-config") +
                                   reportOfAChildWithNothingOfOurs("update-desktop-database") +
                                   reportOfAChildWithNothingOfOurs("xdg-mime"));

  const std::string trace = readFile(traceFile);
  std::smatch m;
  // The installer is the process that creates the temporary file.
  ASSERT_TRUE(std::regex_search(trace, m, std::regex(R"((^|\n)([0-9]+) +openat\([^\n]*O_TMPFILE)")))
      << trace;
  const std::string pid = m[2];
  // The bin directory is opened once, at the end of the walk that made it,
  // and the temporary file keeps a copy of its descriptor: the file is made,
  // locked, named, synced and renamed through it, and the directory synced
  // after the rename. It is locked before it has a name, so no other
  // installer can find it unlocked.
  std::string binFd, dirFd, tempFd, lockFd, tempName, syncFd;
  size_t opened = 0, locked = 0, named = 0, synced = 0, renamed = 0, dirSynced = 0;
  auto matches = [&](const std::string& call, const std::string& pattern) {
    return std::regex_search(call, m, std::regex(pattern));
  };
  // The walk opens each directory by its name in the one before it.
  auto openedByWalk = [](const std::string& name) {
    return "^openat\\([0-9]+, \"" + name + "\", .*O_DIRECTORY.* = ([0-9]+)$";
  };
  std::vector<std::string> calls = callsOf(trace, pid);
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string& call = calls[i];
    if (dirFd.empty() && matches(call, openedByWalk("bin"))) {
      binFd = m[1];
    } else if (!binFd.empty() && dirFd.empty() &&
               matches(call, "^fcntl\\(" + binFd + ", F_DUPFD_CLOEXEC, 0\\) += ([0-9]+)$")) {
      dirFd = m[1];
    } else if (!dirFd.empty() && tempFd.empty() &&
               matches(call, "^openat\\(" + dirFd + ", \"\\.\", .*O_TMPFILE.* = ([0-9]+)$")) {
      tempFd = m[1], opened = i + 1;
    } else if (!tempFd.empty() && lockFd.empty() &&
               matches(call, "^fcntl\\(" + tempFd + ", F_DUPFD_CLOEXEC, 0\\) += ([0-9]+)$")) {
      lockFd = m[1];
    } else if (!lockFd.empty() && !locked &&
               call.starts_with("flock(" + lockFd + ", LOCK_EX|LOCK_NB)") &&
               call.ends_with("= 0")) {
      locked = i + 1;
    } else if (!tempFd.empty() && tempName.empty() &&
               matches(call, "^linkat\\((" + tempFd + ", \"\"|AT_FDCWD, \"/proc/self/fd/" + tempFd +
                                 "\"), " + dirFd + ", \"(\\.zunk-update-[0-9]+)\", .*\\) += 0$")) {
      tempName = m[2], named = i + 1;
    } else if (!tempName.empty() && !renamed && call.starts_with("fsync(" + tempFd + ")") &&
               call.ends_with("= 0")) {
      synced = i + 1;
    } else if (!tempName.empty() && call.starts_with("renameat(" + dirFd + ", \"" + tempName +
                                                     "\", " + dirFd + ", \"zunk\")")) {
      renamed = i + 1;
    } else if (renamed &&
               matches(call, "^openat\\(" + binFd + ", \"\\.\", .*O_DIRECTORY.* = ([0-9]+)$")) {
      syncFd = m[1];
    } else if (!syncFd.empty() && call.starts_with("fsync(" + syncFd + ")")) {
      dirSynced = i + 1;
      break;
    }
  }
  EXPECT_GT(opened, 0u) << trace;
  EXPECT_GT(locked, opened) << trace;
  EXPECT_GT(named, locked) << "the file must be locked before it has a name\n" << trace;
  EXPECT_GT(synced, named) << trace;
  EXPECT_GT(renamed, synced) << "the data must be synced before the rename\n" << trace;
  EXPECT_GT(dirSynced, renamed) << "the directory must be synced after the rename\n" << trace;

  // The desktop entry and the icon replace theirs the same way: renamed in
  // the directory opened for them, which is then synced.
  for (const auto& [dir, name] :
       {std::pair{std::string("applications"), std::string("zunk.desktop")},
        std::pair{std::string("apps"), std::string("zunk.png")}}) {
    SCOPED_TRACE(name);
    std::string opened, renamedIn, syncedBy;
    bool dirSyncedAfterRename = false;
    for (const std::string& call : calls) {
      if (renamedIn.empty() && matches(call, openedByWalk(dir))) {
        opened = m[1];
      } else if (!opened.empty() && renamedIn.empty() &&
                 matches(call, "^renameat\\(([0-9]+), \"\\." + name + "-[0-9]+\", \\1, \"" + name +
                                   "\"\\) += 0$")) {
        renamedIn = m[1];
      } else if (!renamedIn.empty() && syncedBy.empty() &&
                 matches(call, "^openat\\(" + opened + ", \"\\.\", .*O_DIRECTORY.* = ([0-9]+)$")) {
        syncedBy = m[1];
      } else if (!syncedBy.empty() && matches(call, "^fsync\\(" + syncedBy + "\\) += 0$")) {
        dirSyncedAfterRename = true;
        break;
      }
    }
    EXPECT_FALSE(renamedIn.empty()) << trace;
    EXPECT_TRUE(dirSyncedAfterRename) << "the directory must be synced after the rename\n" << trace;
  }
}

// The install command (sudo for an ordinary user, the manager itself for
// root) gets the terminal and nothing else of ours.
TEST(SystemCalls, SudoGetsTheTerminalAndNothingElseOfOurs) {
  if (std::string why = whyLibrariesShow(); !why.empty()) {
    GTEST_SKIP() << why << ", so the installer never asks";
  }
  if (std::string why = whyHostsOwnManagerShows(""); !why.empty()) GTEST_SKIP() << why;
  for (const bool asRoot : {false, true}) {
    if (asRoot && ::geteuid() != 0) continue;
    const std::string command = asRoot ? "apt-get" : "sudo";
    SCOPED_TRACE(command);
    Sandbox box;
    const std::string mark = box.root / "installed";
    box.addTool("pkg-config", "[ -e '" + mark + "' ]\n");
    box.addTool("apt-get");
    // A copy, where the user it runs as can reach it.
    ::unlink((box.tools + "/" + command).c_str());
    writeFile(box.tools + "/" + command, readFile(ZUNK_REPORT_FDS), 0755);
    std::vector<std::string> env = box.env(box.tools);
    env.push_back("REPORT_FDS_LOG=" + box.log);
    env.push_back("REPORT_FDS_TOUCH=" + mark);
    RunOptions options{.env = env};
    const std::string installer = asRoot ? installerPath()
                                         : asOrdinaryUser(box.root.path(), options);
    RunResult r = runInTerminal({installer}, options, {{"Install now? [Y/n] ", "y\n"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(readFile(box.log).find("\n" + reportOfAChildWithNothingOfOurs(command)),
              std::string::npos)
        << readFile(box.log);
  }
}

}  // namespace
}  // namespace zunk::testing
