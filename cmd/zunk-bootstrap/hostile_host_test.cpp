// What real machines do to an installer: odd files and links at the target,
// signals in the middle of the copy, limits, closed streams, and paths the
// kernel resolves otherwise than their text. Through the built installers;
// every case says what it runs, how it ends, and what is on disk afterwards.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>

#include "test_support.h"

namespace zunk::testing {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";
constexpr std::string_view kTempPrefix = ".zunk-update-";
const std::string kOld = "old program\n";
const std::string kBusError =
    "error: the installer's own file could not be read \\(bus error\\): has the disk or mount it "
    "is on gone away\\?\n";
// Regular expressions where ^ and $ match at every line.
constexpr auto kLine = std::regex::ECMAScript | std::regex::multiline;

bool isRoot() { return ::geteuid() == 0; }

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// text as a regular expression that matches only itself.
std::string literally(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&");
}

struct stat lstatOf(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st;
}

void makeSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// Every name under dir that starts with the temporary prefix, however deep.
std::vector<std::string> tempsUnder(const std::string& dir) {
  RunResult r = run({"/usr/bin/find", dir, "-name", std::string(kTempPrefix) + "*"});
  std::vector<std::string> found;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) found.push_back(line);
  return found;
}

// Whether root's walk from "/" reaches dir: no link on the way, and every
// directory root's and closed to group and others, but for a sticky one
// passed into an entry of root's. The rows whose bits root passes on only
// then skip where the tests' temporary directories are elsewhere.
bool rootsWalkReaches(const std::string& dir) {
  std::string at;
  for (size_t pos = 0; pos != std::string::npos;) {
    const size_t next = dir.find('/', pos + 1);
    at = dir.substr(0, next == std::string::npos ? dir.size() : next);
    const struct stat st = lstatOf(at.empty() ? "/" : at);
    const bool last = next == std::string::npos;
    if (S_ISLNK(st.st_mode) || st.st_uid != 0) return false;
    if ((st.st_mode & 022) != 0 && (last || (st.st_mode & S_ISVTX) == 0)) return false;
    pos = next;
  }
  return true;
}

// What --extract does with whatever is at the target. The new program gets
// permission bits only from a regular file it replaces, never more for
// anyone than that file gave them, and at least execute wherever read was
// allowed; set-ID bits and write for group and others only from a file of
// ours with one name, at the path itself, in a directory of ours that
// nobody else can write, and, as root, reached from "/" past nothing that
// someone else has a hand in. A device, a FIFO or a socket at the path
// itself is refused before anything is written.
TEST(HostileHost, WhatIsAtTheTargetDecidesTheModeOrARefusal) {
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(const TempDir&, const std::string&)> setup;  // makes the target
    int exitCode;
    mode_t mode;       // of the new program, when it succeeds
    const char* kept;  // for a refusal: "fifo", "socket" or "device", as it was
    // The path given to --extract, below the directory, when it is not the
    // target's own.
    const char* via = nullptr;
  } cases[] = {
      {"link to a sticky, world-writable directory", false,
       [](const TempDir& d, const std::string& t) {
         ::mkdir((d / "tmp").c_str(), 0700);
         ::chmod((d / "tmp").c_str(), 01777);
         ::symlink((d / "tmp").c_str(), t.c_str());
       },
       0, 0755, nullptr},
      {"link to a FIFO", false,
       [](const TempDir& d, const std::string& t) {
         ::mkfifo((d / "fifo").c_str(), 0666);
         ::symlink((d / "fifo").c_str(), t.c_str());
       },
       0, 0755, nullptr},
      {"link to /dev/null", false,
       [](const TempDir&, const std::string& t) { ::symlink("/dev/null", t.c_str()); }, 0, 0755,
       nullptr},
      {"old copy 0644", false,
       [](const TempDir&, const std::string& t) { writeFile(t, kOld, 0644); }, 0, 0755, nullptr},
      {"old copy 0600", false,
       [](const TempDir&, const std::string& t) { writeFile(t, kOld, 0600); }, 0, 0700, nullptr},
      {"old copy 0604", false,
       [](const TempDir&, const std::string& t) { writeFile(t, kOld, 0604); }, 0, 0705, nullptr},
      {"old copy 0500", false,
       [](const TempDir&, const std::string& t) { writeFile(t, kOld, 0500); }, 0, 0500, nullptr},
      {"old copy 6755 of ours", false,
       [](const TempDir&, const std::string& t) { writeFile(t, kOld, 06755); }, 0, 06755, nullptr},
      {"old copy 6755 of another user", true,
       [](const TempDir&, const std::string& t) {
         writeFile(t, kOld, 06755);
         ASSERT_EQ(::chown(t.c_str(), 12345, 12345), 0);
         ::chmod(t.c_str(), 06755);
       },
       0, 0755, nullptr},
      {"old copy 2755 of ours in another group", true,
       [](const TempDir&, const std::string& t) {
         writeFile(t, kOld, 02755);
         ASSERT_EQ(::chown(t.c_str(), ::geteuid(), 12345), 0);
         ::chmod(t.c_str(), 02755);
       },
       0, 0755, nullptr},
      // What a link or a second name leads to may be anyone's program:
      // /usr/bin/passwd, say. It passes on no right to run as its owner or
      // group, and no right for others to write.
      {"link to a 4755 file of ours (of root, as root)", false,
       [](const TempDir& d, const std::string& t) {
         writeFile(d / "passwd", kOld, 04755);
         ::symlink((d / "passwd").c_str(), t.c_str());
       },
       0, 0755, nullptr},
      {"a second hard link to a 4755 file of ours", false,
       [](const TempDir& d, const std::string& t) {
         writeFile(d / "passwd", kOld, 04755);
         ASSERT_EQ(::link((d / "passwd").c_str(), t.c_str()), 0);
       },
       0, 0755, nullptr},
      {"link to a 0775 file of ours", false,
       [](const TempDir& d, const std::string& t) {
         writeFile(d / "program", kOld, 0775);
         ::symlink((d / "program").c_str(), t.c_str());
       },
       0, 0755, nullptr},
      {"old copy 0775 of ours", false,
       [](const TempDir&, const std::string& t) { writeFile(t, kOld, 0775); }, 0, 0775, nullptr},
      {"old copy 4755 of ours", false,
       [](const TempDir&, const std::string& t) { writeFile(t, kOld, 04755); }, 0, 04755, nullptr},
      {"old copy 6777 of another user", true,
       [](const TempDir&, const std::string& t) {
         writeFile(t, kOld, 06777);
         ASSERT_EQ(::chown(t.c_str(), 12345, 12345), 0);
         ::chmod(t.c_str(), 06777);
       },
       0, 0755, nullptr},
      // The new file takes the directory's group, not the old file's.
      {"old copy 2775 of ours in a set-group-ID directory of another group", true,
       [](const TempDir& d, const std::string& t) {
         ASSERT_EQ(::chown(d.path().c_str(), ::geteuid(), 12345), 0);
         ::chmod(d.path().c_str(), 02755);
         writeFile(t, kOld, 02775);
         ASSERT_EQ(::chown(t.c_str(), ::geteuid(), ::getegid()), 0);
         ::chmod(t.c_str(), 02775);
       },
       0, 0755, nullptr},
      // ... and ours, not the directory's, in an ordinary one.
      {"old copy 2775 of ours and of the directory's group, in a directory of another group", true,
       [](const TempDir& d, const std::string& t) {
         ASSERT_EQ(::chown(d.path().c_str(), ::geteuid(), 12345), 0);
         writeFile(t, kOld, 02775);
         ASSERT_EQ(::chown(t.c_str(), ::geteuid(), 12345), 0);
         ::chmod(t.c_str(), 02775);
       },
       0, 0755, nullptr},
      // Ours is a matter of the owner, not the group.
      {"old copy 6775 of another user in our group", true,
       [](const TempDir&, const std::string& t) {
         writeFile(t, kOld, 06775);
         ASSERT_EQ(::chown(t.c_str(), 12345, ::getegid()), 0);
         ::chmod(t.c_str(), 06775);
       },
       0, 0755, nullptr},
      // Planted there, perhaps while hard links were not protected, and its
      // original removed since: one name, ours, and nothing to go by.
      {"old copy 4755 of ours in a directory others can write", false,
       [](const TempDir& d, const std::string& t) {
         ::chmod(d.path().c_str(), 01777);
         writeFile(t, kOld, 04755);
       },
       0, 0755, nullptr},
      // Whoever owns a link or a directory on the way chooses which of
      // our directories gets the program: /srv/share/other/lnk -> /opt/tools.
      {"old copy 4755 of ours, through another user's link on the way", true,
       [](const TempDir& d, const std::string& t) {
         ASSERT_EQ(::mkdir((d / "other").c_str(), 0755), 0);
         ASSERT_EQ(::symlink(d.path().c_str(), (d / "other/lnk").c_str()), 0);
         ASSERT_EQ(::lchown((d / "other/lnk").c_str(), 12345, 12345), 0);
         ASSERT_EQ(::chown((d / "other").c_str(), 12345, 12345), 0);
         writeFile(t, kOld, 04755);
       },
       0, 0755, nullptr, "other/lnk/zunk"},
      {"old copy 4755 of ours, through our own link on the way", false,
       [](const TempDir& d, const std::string& t) {
         ASSERT_EQ(::mkdir((d / "mine").c_str(), 0755), 0);
         ASSERT_EQ(::symlink(d.path().c_str(), (d / "mine/lnk").c_str()), 0);
         writeFile(t, kOld, 04755);
       },
       0, 04755, nullptr, "mine/lnk/zunk"},
      {"old copy 4755 of ours in a directory of another user", true,
       [](const TempDir& d, const std::string& t) {
         writeFile(t, kOld, 04755);
         ASSERT_EQ(::chown(d.path().c_str(), 12345, 12345), 0);
       },
       0, 0755, nullptr},
      {"FIFO", false, [](const TempDir&, const std::string& t) { ::mkfifo(t.c_str(), 0644); }, 1, 0,
       "fifo"},
      {"socket", false, [](const TempDir&, const std::string& t) { makeSocket(t); }, 1, 0,
       "socket"},
      {"character device", true,
       [](const TempDir&, const std::string& t) {
         ASSERT_EQ(::mknod(t.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
         ::chmod(t.c_str(), 0666);
       },
       1, 0, "device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !isRoot()) continue;  // making it needs root
    TempDir dir;
    // An ordinary directory of ours, which passes every right on.
    ::chmod(dir.path().c_str(), 0755);
    const std::string target = dir / "zunk";
    constexpr mode_t kPassedOnlyToUs = S_ISUID | S_ISGID | S_IWGRP | S_IWOTH;
    if (isRoot() && (c.mode & kPassedOnlyToUs) != 0 && !rootsWalkReaches(dir.path())) {
      std::cout << c.name << ": skipped, root's walk from / does not reach " << dir.path() << "\n";
      continue;
    }
    c.setup(dir, target);
    const struct stat before = lstatOf(target);
    RunResult r = run({installerPath(), "--extract", c.via ? dir / c.via : target}, {.umask = 0});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const struct stat after = lstatOf(target);
    if (c.exitCode == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << (after.st_mode & 07777);
      EXPECT_TRUE(readFile(target) == standinBytes());
    } else {
      EXPECT_EQ(r.err, "error: replace: " + target + ": not a regular file\n");
      EXPECT_EQ(after.st_ino, before.st_ino) << "the " << c.kept << " was replaced";
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
    // What a link pointed to is never written.
    if (exists(dir / "tmp")) EXPECT_EQ(modeOf(dir / "tmp"), 01777u);
    if (exists(dir / "fifo")) EXPECT_TRUE(S_ISFIFO(lstatOf(dir / "fifo").st_mode));
    EXPECT_TRUE(tempsUnder(dir.path()).empty());
  }
  EXPECT_TRUE(S_ISCHR(lstatOf("/dev/null").st_mode));
}

// The extraction interrupted or refused by the host: a signal in the middle
// of the copy (made to wait there by strace), a file size limit, too little
// memory, and standard streams that are closed or lead nowhere. The old
// program stays, no temporary file does, and the status tells what happened.
TEST(HostileHost, InterruptionsAndLimitsLeaveTheOldProgramAndNoTemporaryFile) {
  if (!exists(kStrace)) GTEST_SKIP() << "strace is not installed (Debian package strace)";
  if (std::string why = emulation(); !why.empty()) {
    GTEST_SKIP() << why << ": strace would trace the emulator";
  }
  // A limit inside the last of the indexed payload's 256 KiB members: the
  // write of that member is cut short, and the rest of it must fail, not
  // land somewhere else. (sh counts the limit in blocks of 512 bytes.)
  const size_t size = largeBytes().size(), member = 256 * 1024;
  const size_t lastStart = (size - 1) / member * member;
  const std::string insideLast = "ulimit -f " +
                                 std::to_string((lastStart + (size - lastStart) / 2) / 512) + ";";
  struct Case {
    const char* name;
    std::string shell;    // run by sh -c with the installer, "--extract" and the target
    int signal;           // sent once the temporary file exists; 0 for none
    int exitCode;         // -1: ended by that signal
    std::string message;  // a regular expression for standard error
    bool replaced;        // the target then holds the new program
    std::string variant = "large";
    // Sent to the installer alone rather than to the whole group, as the
    // kernel does when a page of our own file cannot be read.
    bool toInstallerAlone = false;
    // Where strace holds the installer up for the signal to come: by
    // default, in the fifth write of each thread.
    std::string inject = "inject=write,pwrite64:delay_enter=500000:when=5";
  } cases[] = {
      {"SIGINT during the copy", "", SIGINT, -1, "", false},
      {"SIGTERM during the copy", "", SIGTERM, -1, "", false},
      {"SIGHUP during the copy", "", SIGHUP, -1, "", false},
      {"SIGQUIT during the copy", "", SIGQUIT, -1, "", false},
      {"SIGHUP ignored by whoever started it, as nohup does", "trap '' HUP;", SIGHUP, 0, "", true},
      {"a file size limit of 8 KiB", "ulimit -f 8;", 0, 1,
       "error: extract: write .*/\\.zunk-update-[0-9]+: file too large\n", false},
      // The same while the members of an indexed payload are decoded on
      // several threads: any of them may take the signal.
      {"SIGINT during a parallel copy", "", SIGINT, -1, "", false, "indexed"},
      {"SIGTERM during a parallel copy", "", SIGTERM, -1, "", false, "indexed"},
      {"a file size limit during a parallel copy", "ulimit -f 8;", 0, 1,
       "error: extract: write .*/\\.zunk-update-[0-9]+: file too large\n", false, "indexed"},
      {"a file size limit inside the last member of a parallel copy", insideLast, 0, 1,
       "error: extract: write .*/\\.zunk-update-[0-9]+: file too large\n", false, "indexed"},
      {"SIGBUS during the copy", "", SIGBUS, 1, kBusError, false, "large", true},
      {"SIGBUS during a parallel copy", "", SIGBUS, 1, kBusError, false, "indexed", true},
      // Nothing holds SIGBUS back while the file gets its name: it must be
      // known to the handler before it has one.
      {"SIGBUS the moment the temporary file has its name", "", SIGBUS, 1, kBusError, false,
       "indexed", true, "inject=linkat:delay_exit=500000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir / "zunk";
    writeFile(target, kOld, 0750);
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -c 0; " + c.shell + " exec \"$@\"",
                                     "sh"};
    if (c.signal != 0) {
      // Half a second: long enough to be caught there.
      for (const std::string& arg : {std::string(kStrace), std::string("-f"), std::string("-o"),
                                     std::string("/dev/null"), std::string("-e"), c.inject}) {
        argv.push_back(arg);
      }
    }
    for (const std::string& arg : {installerPath(c.variant), std::string("--extract"), target}) {
      argv.push_back(arg);
    }
    RunOptions options{.cwd = dir.path()};
    // LeakSanitizer cannot look at a traced program.
    if (sanitizerBuild().contains("address")) options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    if (c.signal != 0) {
      options.whileRunning = [&](pid_t group) {
        waitForFileStartingWith(dir.path(), kTempPrefix);
        // To the whole group, as a terminal sends Ctrl-C; strace holds it back
        // from itself and lets it reach the installer.
        if (!c.toInstallerAlone) {
          ::kill(-group, c.signal);
          return;
        }
        // strace took the group's first process over; the installer is its child.
        const std::string pid = std::to_string(group);
        const std::string children = readFile("/proc/" + pid + "/task/" + pid + "/children");
        ASSERT_FALSE(children.empty()) << "no installer under strace";
        ::kill(std::stoi(children), c.signal);
      };
    }
    RunResult r = run(argv, options);
    if (c.exitCode == -1) {
      EXPECT_TRUE(r.signal == c.signal || r.exitCode == 128 + c.signal)
          << "status " << r.exitCode << ", signal " << r.signal << ": " << r.err;
    } else {
      EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    }
    // strace may have a word of its own about the threads it followed.
    r.err = std::regex_replace(r.err, std::regex("^/usr/bin/strace: [^\n]*\n", kLine), "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.message))) << r.err;
    if (c.replaced) {
      EXPECT_TRUE(readFile(target) == largeBytes());
    } else {
      EXPECT_TRUE(readFile(target) == kOld);
      EXPECT_EQ(modeOf(target), 0750u);
    }
    EXPECT_TRUE(filesStartingWith(dir.path(), kTempPrefix).empty());
    // Nothing the installer meant for standard error landed in a file.
    for (const std::string& name : filesStartingWith(dir.path(), "")) {
      if (name == "." || name == "..") continue;
      EXPECT_EQ(readFile(dir / name).find("error:"), std::string::npos) << name;
    }
  }
}

// Started from a FUSE mount (ntfs-3g, as on a USB stick) whose process is
// killed once the temporary file appears: the next page of its own file the
// installer touches raises SIGBUS. strace slows the copy down, so that most
// of the payload is still to be read when the mount goes. The installer
// starts with blocked blocked, as whoever started it left them.
void extractFromAMountThatGoesAway(const std::vector<int>& blocked) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "mnt").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  writeFile(dir / "out/zunk", kOld, 0750);
  const std::string script =
      "set -u; image=$1 mnt=$2 out=$4\n"
      "mount --make-rprivate / || exit 125\n"
      "truncate -s 64M \"$image\" && mkntfs -F -Q -q \"$image\" >/dev/null || exit 125\n"
      "ntfs-3g \"$image\" \"$mnt\" || exit 125\n"
      "cp \"$3\" \"$mnt/installer\" || exit 125\n"
      // Mounted again, so that nothing of the copy is in memory.
      "umount \"$mnt\" && ntfs-3g \"$image\" \"$mnt\" || exit 125\n"
      "strace -f -qq -o /dev/null -e inject=pwrite64:delay_enter=300000:when=3+ \\\n"
      "  \"$mnt/installer\" --extract \"$out/zunk\" 2>\"$out/.err\" &\n"
      "installer=$!\n"
      "for i in $(seq 1000); do ls -A \"$out\" | grep -q zunk-update && break; sleep 0.01; done\n"
      "pkill -KILL -f \"ntfs-3g $image\"\n"
      "wait $installer; echo \"status $?\"\n";
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  // LeakSanitizer cannot look at a traced program.
  if (sanitizerBuild().contains("address")) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  // bash, since dash unblocks every signal when it starts.
  RunResult r = run({"/usr/bin/unshare", "--mount", "/bin/bash", "-c", script, "bash", dir / "ntfs",
                     dir / "mnt", installerPath("incompressible"), dir / "out"},
                    {.env = env, .blocked = blocked});
  if (noPrivateMountNamespace(r)) GTEST_SKIP() << "no FUSE mount here: " << r.err;
  EXPECT_EQ(r.out, "status 1\n") << r.err;
  const std::string err = std::regex_replace(readFile(dir / "out/.err"),
                                             std::regex("^strace: [^\n]*\n", kLine), "");
  EXPECT_TRUE(std::regex_match(err, std::regex(kBusError))) << err;
  EXPECT_EQ(readFile(dir / "out/zunk"), kOld);
  EXPECT_TRUE(filesStartingWith(dir / "out", kTempPrefix).empty());
}

// The installer stops cleanly when its mount goes away, also when its
// parent had SIGBUS blocked: a fault with it blocked ends a process without
// a word.
TEST(HostileHost, AnInstallerWhoseMountGoesAwayStopsCleanly) {
  if (!isRoot()) GTEST_SKIP() << "mounting a FUSE file system here needs root";
  if (!exists(kStrace)) GTEST_SKIP() << "strace is not installed (Debian package strace)";
  if (std::string why = emulation(); !why.empty()) {
    GTEST_SKIP() << why << ": strace would trace the emulator";
  }
  if (!exists("/usr/bin/ntfs-3g") || !exists("/usr/sbin/mkntfs")) {
    GTEST_SKIP() << "ntfs-3g is not installed (Debian package ntfs-3g)";
  }
  for (const int blocked : {SIGUSR1, SIGBUS}) {
    SCOPED_TRACE(blocked == SIGBUS ? "SIGBUS blocked by whoever started it" : "nothing in the way");
    extractFromAMountThatGoesAway({blocked});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  }
}

// Too little memory anywhere is one line and status 1, with the temporary
// file removed: the limit is lowered until the extraction first fails, which
// happens at its first large allocation, not at the program's start.
TEST(HostileHost, RunningOutOfMemoryIsReportedAndLeavesNothing) {
  if (std::string why = emulation(); !why.empty()) {
    GTEST_SKIP() << why << ", which itself needs more address space (a 128 MiB code buffer) than "
                 << "any limit this test sets";
  }
  if (!sanitizerBuild().empty()) {
    GTEST_SKIP() << "a " << sanitizerBuild() << " build reserves more address space than any "
                 << "limit this test sets";
  }
  TempDir dir;
  const std::string target = dir / "zunk";
  RunResult r;
  auto extractWithin = [&](int kib) {
    writeFile(target, kOld, 0750);
    r = run({"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + "; exec \"$@\"", "sh",
             installerPath("large"), "--extract", target});
    return r.exitCode == 0;
  };
  // Down in large steps to the first failure, then again in small ones from
  // the step before it.
  int limit = 8192;
  while (limit > 256 && extractWithin(limit)) limit -= 256;
  for (limit += 256; limit > 0 && extractWithin(limit);) limit -= 16;
  SCOPED_TRACE("ulimit -v " + std::to_string(limit));
  EXPECT_EQ(r.exitCode, 1) << "signal " << r.signal << ": " << r.err;
  EXPECT_EQ(r.err, "error: out of memory\n");
  EXPECT_TRUE(readFile(target) == kOld);
  EXPECT_TRUE(filesStartingWith(dir.path(), kTempPrefix).empty());
}

// Paths whose text and whose resolution differ: the file is made, renamed
// and synced where the kernel resolves the path, and a target near the
// length limit still has room for its temporary sibling.
TEST(HostileHost, TheTargetIsWhereTheKernelResolvesIt) {
  TempDir dir;
  ::mkdir((dir / "a").c_str(), 0755);
  ::mkdir((dir / "other").c_str(), 0755);
  ::mkdir((dir / "other/sub").c_str(), 0755);
  ASSERT_EQ(::symlink((dir / "other/sub").c_str(), (dir / "a/link").c_str()), 0);
  // 4,090 characters in all, the last component "zunk".
  std::string deep = dir.path();
  while (deep.size() + 1 + 200 + 5 < 4090) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0) << deep.size();
  }
  deep += "/" + std::string(4090 - 5 - deep.size() - 1, 'e');
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  const std::string longTarget = deep + "/zunk";
  ASSERT_EQ(longTarget.size(), 4090u);

  struct Case {
    const char* name;
    std::string target;
    std::string lands;  // where the program must be afterwards
  } cases[] = {
      {"through a link and back up", dir / "a/link/../zunk", dir / "other/zunk"},
      {"4,090 characters long", longTarget, longTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run({installerPath(), "--extract", c.target});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(c.lands) == standinBytes());
    EXPECT_TRUE(tempsUnder(dir.path()).empty());
  }
  EXPECT_FALSE(exists(dir / "a/zunk")) << "the path was taken by its text, not resolved";
}

// Install mode on a host that gets in its way: links, FIFOs, a directory
// that cannot be made or written and a full disk where the desktop files go,
// a umask that takes the owner's write bit, homes that are missing, relative
// or someone else's, what killed runs left behind, signals ignored by the
// parent, and standard streams that are closed, full or lead to a pipe
// nobody reads.
TEST(HostileHost, InstallModeFinishesOrStopsCleanly) {
  struct Case {
    const char* name;
    // Prepares the sandbox; may change the command and the options.
    std::function<void(Sandbox&, std::vector<std::string>&, RunOptions&)> setup;
    int exitCode;
    // A regular expression for standard error, given the sandbox.
    std::function<std::string(const Sandbox&)> message;
    std::function<void(const Sandbox&)> check;
    // Temporary files under the home that must still be there afterwards.
    std::vector<std::string> kept = {};
    bool needsRoot = false;
    bool traced = false;  // runs under strace
  };
  const std::string apps = "/.local/share/applications";
  const std::string entry = apps + "/zunk.desktop";
  const std::string icon = "/.local/share/icons/hicolor/256x256/apps/zunk.png";
  auto installed = [](const Sandbox& box) {
    EXPECT_TRUE(readFile(box.installed()) == standinBytes());
  };
  auto anySuccess = [](const Sandbox&) { return std::string("Installed zunk to [^\n]*\n(.*\n)*"); };
  // The closing words, with the app-menu sentence or without it, after
  // whatever warnings.
  auto success = [](bool inMenu, const std::string& warnings = "") {
    return [=](const Sandbox& box) {
      return warnings + literally(installSuccessText(box, false, inMenu));
    };
  };
  auto noMenuEntry = [&](const std::string& cause) {
    return [=](const Sandbox& box) {
      return "warning: could not add zunk to the app menu: " + cause + "\n" +
             literally(installSuccessText(box, false, false));
    };
  };
  // A home whose applications directory the installer may not write: as
  // root, the installer runs as nobody there.
  auto unwritableApps = [&](Sandbox& box, std::vector<std::string>& argv, RunOptions& o) {
    const std::string dir = box.home + apps;
    ASSERT_EQ(run({"/bin/mkdir", "-p", dir}).exitCode, 0);
    if (isRoot()) {
      // Where nobody can reach it, whoever may enter the build tree.
      argv[0] = copyOfInstaller(box.root.path());
      changeOwner(box.root.path(), kNobody);
      ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
      o.asUser = kNobody;
    } else {
      ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    }
  };
  // An xdg-mime that writes mimeapps.list as xdg-utils 1.2.1 does: into
  // $XDG_CONFIG_HOME, or else ~/.config, without making it first.
  const std::string xdgMime121 =
      "list=\"${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list\"\n"
      "/usr/bin/touch \"$list\" 2>/dev/null || exit 0\n"
      "printf '[Default Applications]\\n%s=%s\\n' \"$3\" \"$2\" > \"$list\"\n";
  const std::string handlerLine = "x-scheme-handler/zunk=zunk.desktop";
  // What is said when mimeapps.list is not one to rewrite.
  auto noHandler = [&](const std::string& why, const std::string& where = "there") {
    return success(true, "warning: could not make zunk the default handler of zunk: links: " + why +
                             "; add " + handlerLine + " under \\[Default Applications\\] " + where +
                             "\n");
  };
  // A mimeapps.list in ~/.config, made by make.
  auto mimeapps = [](const std::function<void(const std::string&)>& make) {
    return [=](Sandbox& box, auto&, auto&) {
      box.addTool("xdg-mime");
      ASSERT_EQ(::mkdir((box.home + "/.config").c_str(), 0700), 0);
      make(box.home + "/.config/mimeapps.list");
    };
  };
  const std::string others = "[Default Applications]\nx-scheme-handler/other=other.desktop\n";
  // Whether a line of the stand-ins' log starts with what.
  auto ran = [](const Sandbox& box, const std::string& what) {
    return ("\n" + readFile(box.log)).find("\n" + what) != std::string::npos;
  };
  const time_t twoMinutesAgo = std::time(nullptr) - 120;
  auto makeAged = [](const std::string& path, time_t when) {
    writeFile(path, "left by a killed run\n", 0600);
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // A lock that another installer holds on its temporary file, for the
  // whole of the test.
  static int heldLock = -1;
  // The installer under strace, its first mkdirat shaped by inject (for
  // each process; only the installer makes directories). andThen is done to
  // what that call made (.local), while strace holds the installer there.
  auto shapeFirstMkdir = [](const std::string& inject,
                            std::function<void(const Sandbox&)> andThen = {}) {
    return [=](Sandbox& box, std::vector<std::string>& argv, RunOptions& o) {
      std::vector<std::string> traced = {kStrace, "-f", "-o", "/dev/null"};
      // LeakSanitizer cannot look at a traced program.
      if (sanitizerBuild().contains("address")) {
        traced.insert(traced.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
      }
      traced.insert(traced.end(), {"-e", "inject=mkdirat:" + inject + ":when=1"});
      argv.insert(argv.begin(), traced.begin(), traced.end());
      if (andThen) {
        o.whileRunning = [=, &box](pid_t) {
          waitForFileStartingWith(box.home, ".local");
          andThen(box);
        };
      }
    };
  };
  // What the installer says when it cannot make .local/bin, given why.
  auto noBin = [](std::function<std::string(const Sandbox&)> why) {
    return [=](const Sandbox& box) {
      return "error: create " + literally(box.home) + "/\\.local/bin: " + why(box) + "\n";
    };
  };
  const Case cases[] = {
      {"links at the desktop entry and the icon",
       [&](Sandbox& box, auto&, auto&) {
         writeFile(box.root / "victim", "not yours\n");
         for (const std::string& file : {entry, icon}) {
           ASSERT_EQ(run({"/bin/mkdir", "-p", parentOf(box.home + file)}).exitCode, 0);
           ASSERT_EQ(::symlink((box.root / "victim").c_str(), (box.home + file).c_str()), 0);
         }
       },
       0, anySuccess,
       [&](const Sandbox& box) {
         EXPECT_EQ(readFile(box.root / "victim"), "not yours\n");
         EXPECT_TRUE(S_ISREG(lstatOf(box.home + entry).st_mode));
         EXPECT_TRUE(readFile(box.home + icon) == iconBytes());
       }},
      {"FIFOs at the desktop entry and the icon",
       [&](Sandbox& box, auto&, auto&) {
         for (const std::string& file : {entry, icon}) {
           ASSERT_EQ(run({"/bin/mkdir", "-p", parentOf(box.home + file)}).exitCode, 0);
           ASSERT_EQ(::mkfifo((box.home + file).c_str(), 0644), 0);
         }
       },
       0, anySuccess,
       [&](const Sandbox& box) {
         EXPECT_NE(readFile(box.home + entry).find("[Desktop Entry]\n"), std::string::npos);
         EXPECT_TRUE(readFile(box.home + icon) == iconBytes());
       }},
      {"umask 0222", [](Sandbox&, auto&, RunOptions& o) { o.umask = 0222; }, 0, anySuccess,
       [&](const Sandbox& box) {
         installed(box);
         EXPECT_EQ(modeOf(box.home + "/.local"), 0755u);
         EXPECT_EQ(modeOf(box.home + "/.local/bin"), 0755u);
         EXPECT_TRUE(exists(box.home + entry));
       }},
      // mkdir -p gives the owner back write and search, and only those.
      {"umask 0177", [](Sandbox&, auto&, RunOptions& o) { o.umask = 0177; }, 0, anySuccess,
       [&](const Sandbox& box) {
         installed(box);
         for (const std::string& dir : {std::string("/.local"), std::string("/.local/bin"), apps,
                                        std::string("/.local/share/icons/hicolor/256x256/apps")}) {
           EXPECT_EQ(modeOf(box.home + dir), 0700u) << dir;
         }
         EXPECT_EQ(modeOf(box.home + entry), 0600u);
       }},
      // The owner may not read the directories made: enough to fill them.
      {"umask 0477, as a user",
       [](Sandbox& box, std::vector<std::string>& argv, RunOptions& o) {
         o.umask = 0477;
         argv[0] = asOrdinaryUser(box.root.path(), o);
       },
       0, anySuccess, installed},
      // The children get the user's umask as it is: only root's is closed.
      {"umask 002, as a user",
       [&](Sandbox& box, std::vector<std::string>& argv, RunOptions& o) {
         box.addTool("xdg-mime", xdgMime121);
         box.addTool("update-desktop-database", "umask >> '" + box.log + "'\n");
         o.umask = 002;
         argv[0] = asOrdinaryUser(box.root.path(), o);
       },
       0, success(true),
       [&](const Sandbox& box) {
         installed(box);
         EXPECT_TRUE(readFile(box.log).contains("\n0002\n")) << readFile(box.log);
         EXPECT_EQ(modeOf(box.home + "/.config/mimeapps.list"), 0664u);
         EXPECT_EQ(modeOf(box.home + apps), 0755u);
         EXPECT_EQ(modeOf(box.home + entry), 0644u);
       }},
      // What mkdirat made is opened without following a link, and judged
      // like anything else the walk enters: a link or another user's
      // directory put there before it is opened is never written in.
      {"a link put where .local was just made",
       shapeFirstMkdir(
           "delay_exit=2000000",
           [](const Sandbox& box) {
             ASSERT_EQ(::mkdir((box.root / "elsewhere").c_str(), 0755), 0);
             ASSERT_EQ(::rename((box.home + "/.local").c_str(), (box.root / "made").c_str()), 0);
             ASSERT_EQ(::symlink((box.root / "elsewhere").c_str(), (box.home + "/.local").c_str()),
                       0);
           }),
       1,
       noBin([](const Sandbox& box) {
         return "mkdir " + literally(box.home) + "/\\.local: not a directory";
       }),
       [&](const Sandbox& box) {
         EXPECT_EQ(run({"/bin/ls", "-A", box.root / "elsewhere", box.root / "made"}).out,
                   box.root / "elsewhere" + ":\n\n" + box.root / "made" + ":\n");
       },
       {},
       false,
       true},
      {"a directory of another user put where .local was just made",
       shapeFirstMkdir("delay_exit=2000000",
                       [](const Sandbox& box) {
                         ASSERT_EQ(::chown((box.home + "/.local").c_str(), 1234, 1234), 0);
                       }),
       1,
       noBin([](const Sandbox& box) {
         return literally(box.home) +
                "/\\.local belongs to uid 1234; run zunk-bootstrap as that user, without sudo";
       }),
       [&](const Sandbox& box) { EXPECT_EQ(run({"/bin/ls", "-A", box.home + "/.local"}).out, ""); },
       {},
       true,
       true},
      {"mkdirat reporting success without making .local",
       shapeFirstMkdir("retval=0"),
       1,
       noBin([](const Sandbox& box) {
         return "mkdir " + literally(box.home) + "/\\.local: no such file or directory";
       }),
       [&](const Sandbox& box) { EXPECT_FALSE(exists(box.home + "/.local")); },
       {},
       false,
       true},
      {"standard error a pipe whose reader has gone",
       [](Sandbox&, auto&, RunOptions& o) { o.stderrReaderGone = true; }, 0,
       [](const Sandbox&) { return std::string(); },
       [&](const Sandbox& box) {
         installed(box);
         EXPECT_TRUE(exists(box.home + entry));
       }},
      {"no HOME while libraries are missing",
       [](Sandbox& box, auto&, RunOptions& o) {
         box.addTool("pkg-config", "exit 1\n");
         box.addTool("apt-get");
         box.addTool("sudo");
         o.env = {"PATH=" + box.tools};
       },
       1,
       [](const Sandbox&) {
         return std::string("error: find home directory: \\$HOME is not defined\n");
       },
       [](const Sandbox& box) { EXPECT_EQ(readFile(box.log).find("sudo"), std::string::npos); }},
      {"a relative HOME",
       [](Sandbox& box, auto&, RunOptions& o) {
         o.cwd = box.root.path();
         o.env = {"HOME=home", "PATH=" + box.tools};
       },
       1,
       [](const Sandbox&) {
         return std::string("error: find home directory: \\$HOME is not an absolute path: home\n");
       },
       [](const Sandbox& box) { EXPECT_FALSE(exists(box.home + "/.local")); }},
      {"root with a home of another user, as sudo -E leaves it",
       [](Sandbox& box, auto&, auto&) {
         box.addTool("pkg-config", "exit 1\n");
         box.addTool("apt-get");
         box.addTool("sudo");
         changeOwner(box.home, 1234);
       },
       1,
       [](const Sandbox& box) {
         return "error: find home directory: " + literally(box.home) +
                " belongs to uid 1234; run zunk-bootstrap as that user, without sudo\n";
       },
       [&](const Sandbox& box) {
         EXPECT_FALSE(exists(box.home + "/.local"));
         EXPECT_FALSE(ran(box, "sudo"));
       },
       {},
       true},
      {"an applications directory that is a dangling link, as dotfile managers leave it",
       [&](Sandbox& box, auto&, auto&) {
         box.addTool("xdg-mime");
         ASSERT_EQ(run({"/bin/mkdir", "-p", box.home + "/.local/share"}).exitCode, 0);
         ASSERT_EQ(::symlink("../../dotfiles/applications", (box.home + apps).c_str()), 0);
       },
       0,
       [&](const Sandbox& box) {
         return noMenuEntry("mkdir " + literally(box.home + apps) + ": file exists")(box);
       },
       [&](const Sandbox& box) {
         installed(box);
         EXPECT_TRUE(readFile(box.home + icon) == iconBytes());
         EXPECT_FALSE(ran(box, "xdg-mime")) << "it registered an entry that is not there";
       }},
      {"an applications directory the user may not write",
       [&](Sandbox& box, std::vector<std::string>& argv, RunOptions& o) {
         box.addTool("xdg-mime");
         unwritableApps(box, argv, o);
       },
       0,
       [&](const Sandbox& box) {
         return noMenuEntry("open " + literally(box.home + apps) +
                            "/\\.zunk\\.desktop-[0-9]+: permission denied")(box);
       },
       [&](const Sandbox& box) {
         installed(box);
         EXPECT_FALSE(ran(box, "xdg-mime"));
       }},
      // Each failure is reported as its own, once, and the rest goes on.
      {"an icons directory that cannot be made",
       [&](Sandbox& box, auto&, auto&) {
         ASSERT_EQ(run({"/bin/mkdir", "-p", box.home + "/.local/share"}).exitCode, 0);
         writeFile(box.home + "/.local/share/icons", "a file where a directory should be");
       },
       0,
       [&](const Sandbox& box) {
         return success(true, "warning: could not add the zunk icon: mkdir " + literally(box.home) +
                                  "/\\.local/share/icons: not a directory\n")(box);
       },
       [&](const Sandbox& box) {
         installed(box);
         EXPECT_TRUE(readFile(box.home + entry).starts_with("[Desktop Entry]\n"));
       }},
      {"a directory where the desktop entry goes",
       [&](Sandbox& box, auto&, auto&) {
         box.addTool("xdg-mime");
         ASSERT_EQ(run({"/bin/mkdir", "-p", box.home + entry}).exitCode, 0);
       },
       0,
       [&](const Sandbox& box) {
         const std::string dir = literally(box.home + apps);
         return noMenuEntry("rename " + dir + "/\\.zunk\\.desktop-[0-9]+ " + dir +
                            "/zunk\\.desktop: is a directory")(box);
       },
       [&](const Sandbox& box) {
         EXPECT_TRUE(readFile(box.home + icon) == iconBytes());
         EXPECT_FALSE(ran(box, "xdg-mime"));
       }},
      {"an earlier entry that cannot be rewritten",
       [&](Sandbox& box, std::vector<std::string>& argv, RunOptions& o) {
         box.addTool("xdg-mime");
         ASSERT_EQ(run({"/bin/mkdir", "-p", box.home + apps}).exitCode, 0);
         writeFile(box.home + entry, "[Desktop Entry]\n");
         unwritableApps(box, argv, o);
       },
       0,
       [&](const Sandbox& box) {
         return success(true, "warning: could not add zunk to the app menu: open " +
                                  literally(box.home + apps) +
                                  "/\\.zunk\\.desktop-[0-9]+: permission denied\n")(box);
       },
       [&](const Sandbox& box) {
         EXPECT_EQ(readFile(box.home + entry), "[Desktop Entry]\n");
         EXPECT_TRUE(ran(box, "xdg-mime default zunk.desktop x-scheme-handler/zunk"));
       }},
      {"a fresh home without ~/.config, with xdg-mime as xdg-utils 1.2.1",
       [&](Sandbox& box, auto&, auto&) { box.addTool("xdg-mime", xdgMime121); }, 0, success(true),
       [&](const Sandbox& box) {
         EXPECT_EQ(modeOf(box.home + "/.config"), 0700u);
         EXPECT_EQ(readFile(box.home + "/.config/mimeapps.list"),
                   "[Default Applications]\nx-scheme-handler/zunk=zunk.desktop\n");
       }},
      {"XDG_CONFIG_HOME elsewhere, not yet made",
       [&](Sandbox& box, auto&, RunOptions& o) {
         box.addTool("xdg-mime", xdgMime121);
         o.env.push_back("XDG_CONFIG_HOME=" + (box.root / "config"));
       },
       0, success(true),
       [&](const Sandbox& box) {
         EXPECT_EQ(modeOf(box.root / "config"), 0700u);
         EXPECT_EQ(readFile(box.root / "config/mimeapps.list"),
                   "[Default Applications]\n" + handlerLine + "\n");
         EXPECT_FALSE(exists(box.home + "/.config")) << "an empty ~/.config was made";
       }},
      // xdg-mime would take it relative to wherever it runs.
      {"a relative XDG_CONFIG_HOME",
       [&](Sandbox& box, auto&, RunOptions& o) {
         box.addTool("xdg-mime");
         o.env.push_back("XDG_CONFIG_HOME=config");
       },
       0,
       [&](const Sandbox& box) {
         return noHandler("\\$XDG_CONFIG_HOME is not an absolute path: config",
                          "in its mimeapps.list")(box);
       },
       [&](const Sandbox& box) {
         installed(box);
         EXPECT_FALSE(ran(box, "xdg-mime"));
         EXPECT_FALSE(exists(box.home + "/.config"));
       }},
      // There is no mimeapps.list to write there; as a user too.
      {"XDG_CONFIG_HOME naming a file",
       [&](Sandbox& box, auto&, RunOptions& o) {
         box.addTool("xdg-mime");
         writeFile(box.root / "file", "not a directory\n");
         o.env.push_back("XDG_CONFIG_HOME=" + (box.root / "file"));
       },
       0,
       [&](const Sandbox& box) {
         return noHandler("mkdir " + literally(box.root / "file") + ": not a directory",
                          "in its mimeapps.list")(box);
       },
       [&](const Sandbox& box) {
         installed(box);
         EXPECT_FALSE(ran(box, "xdg-mime"));
         EXPECT_EQ(readFile(box.root / "file"), "not a directory\n");
       }},
      {"XDG_CONFIG_HOME naming a file, as a user",
       [&](Sandbox& box, std::vector<std::string>& argv, RunOptions& o) {
         box.addTool("xdg-mime");
         writeFile(box.root / "file", "not a directory\n");
         o.env.push_back("XDG_CONFIG_HOME=" + (box.root / "file"));
         argv[0] = asOrdinaryUser(box.root.path(), o);
       },
       0,
       [&](const Sandbox& box) {
         return noHandler("mkdir " + literally(box.root / "file") + ": not a directory",
                          "in its mimeapps.list")(box);
       },
       [&](const Sandbox& box) { EXPECT_FALSE(ran(box, "xdg-mime")); }},
      // The kernel takes a ".." after a link to the parent of where the link
      // leads, as xdg-mime and the desktop do: mimeapps.list is looked at
      // there, and xdg-mime is told that directory.
      {"XDG_CONFIG_HOME with '..' after a link, to a dotfiles link, as a user",
       [&](Sandbox& box, std::vector<std::string>& argv, RunOptions& o) {
         box.addTool("xdg-mime", xdgMime121);
         ASSERT_EQ(
             run({"/bin/mkdir", "-p", box.home + "/real/sub", box.home + "/real/conf"}).exitCode,
             0);
         ASSERT_EQ(::symlink("real/sub", (box.home + "/lnk").c_str()), 0);
         writeFile(box.home + "/dotfiles-mimeapps.list", others);
         ASSERT_EQ(::symlink("../../dotfiles-mimeapps.list",
                             (box.home + "/real/conf/mimeapps.list").c_str()),
                   0);
         o.env.push_back("XDG_CONFIG_HOME=" + box.home + "/lnk/../conf");
         argv[0] = asOrdinaryUser(box.root.path(), o);
       },
       0,
       [&](const Sandbox& box) {
         return noHandler(literally(box.home) +
                          "/real/conf/mimeapps\\.list is a symbolic link")(box);
       },
       [&](const Sandbox& box) {
         EXPECT_FALSE(ran(box, "xdg-mime"));
         EXPECT_TRUE(S_ISLNK(lstatOf(box.home + "/real/conf/mimeapps.list").st_mode));
         EXPECT_EQ(readFile(box.home + "/dotfiles-mimeapps.list"), others);
         EXPECT_FALSE(exists(box.home + "/conf"));
       }},
      {"XDG_CONFIG_HOME through a link, as a user: xdg-mime is told where it leads",
       [&](Sandbox& box, std::vector<std::string>& argv, RunOptions& o) {
         box.addTool("xdg-mime", "echo \"XDG_CONFIG_HOME=$XDG_CONFIG_HOME\" >> '" + box.log +
                                     "'\n" + xdgMime121);
         ASSERT_EQ(::mkdir((box.root / "dotfiles").c_str(), 0700), 0);
         ASSERT_EQ(::symlink("../dotfiles", (box.home + "/.config").c_str()), 0);
         argv[0] = asOrdinaryUser(box.root.path(), o);
       },
       0, success(true),
       [&](const Sandbox& box) {
         EXPECT_TRUE(ran(box, "XDG_CONFIG_HOME=" + (box.root / "dotfiles") + "\n"))
             << readFile(box.log);
         EXPECT_EQ(readFile(box.root / "dotfiles/mimeapps.list"),
                   "[Default Applications]\n" + handlerLine + "\n");
       }},
      {"an xdg-mime that fails",
       [&](Sandbox& box, auto&, auto&) { box.addTool("xdg-mime", "exit 1\n"); }, 0,
       [&](const Sandbox& box) {
         return noHandler("xdg-mime: exit status 1",
                          "in " + literally(box.home + "/.config/mimeapps.list"))(box);
       },
       installed},
      // The old mode goes back only on a file of ours with one name, never
      // through a link: whatever xdg-mime left there, nothing else changes.
      {"an xdg-mime that leaves a link to another file in place of a private list",
       [&](Sandbox& box, auto&, auto&) {
         writeFile(box.root / "elsewhere", others, 0644);
         box.addTool("xdg-mime", "/bin/ln -sf '" + (box.root / "elsewhere") +
                                     "' \"$HOME/.config/mimeapps.list\"\n");
         ASSERT_EQ(::mkdir((box.home + "/.config").c_str(), 0700), 0);
         writeFile(box.home + "/.config/mimeapps.list", others, 0600);
       },
       0, success(true),
       [&](const Sandbox& box) { EXPECT_EQ(modeOf(box.root / "elsewhere"), 0644u); }},
      {"an xdg-mime that leaves a second name of another file in place of a private list",
       [&](Sandbox& box, auto&, auto&) {
         writeFile(box.root / "elsewhere", others, 0644);
         box.addTool("xdg-mime", "/bin/ln -f '" + (box.root / "elsewhere") +
                                     "' \"$HOME/.config/mimeapps.list\"\n");
         ASSERT_EQ(::mkdir((box.home + "/.config").c_str(), 0700), 0);
         writeFile(box.home + "/.config/mimeapps.list", others, 0600);
       },
       0, success(true),
       [&](const Sandbox& box) {
         EXPECT_EQ(lstatOf(box.root / "elsewhere").st_nlink, 2u);
         EXPECT_EQ(modeOf(box.root / "elsewhere"), 0644u);
       }},
      // xdg-mime replaces the file: a dotfiles manager's link would come
      // back a plain file, and a FIFO would keep it waiting for good.
      {"a mimeapps.list that is a link into dotfiles", mimeapps([&](const std::string& list) {
         writeFile(parentOf(parentOf(list)) + "/dotfiles-mimeapps.list", others);
         ASSERT_EQ(::symlink("../dotfiles-mimeapps.list", list.c_str()), 0);
       }),
       0,
       [&](const Sandbox& box) {
         return noHandler(literally(box.home) +
                          "/\\.config/mimeapps\\.list is a symbolic link")(box);
       },
       [&](const Sandbox& box) {
         EXPECT_FALSE(ran(box, "xdg-mime"));
         EXPECT_TRUE(S_ISLNK(lstatOf(box.home + "/.config/mimeapps.list").st_mode));
         EXPECT_EQ(readFile(box.home + "/dotfiles-mimeapps.list"), others);
       }},
      {"a mimeapps.list that is a FIFO",
       mimeapps([](const std::string& list) { ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0); }), 0,
       [&](const Sandbox& box) {
         return noHandler(literally(box.home) +
                          "/\\.config/mimeapps\\.list is not a regular file")(box);
       },
       [&](const Sandbox& box) { EXPECT_FALSE(ran(box, "xdg-mime")); }},
      // As root too: the kernel would let root write it, the owner's bit
      // says no.
      {"a read-only mimeapps.list",
       mimeapps([&](const std::string& list) { writeFile(list, others, 0444); }), 0,
       [&](const Sandbox& box) {
         return noHandler(literally(box.home) + "/\\.config/mimeapps\\.list is read-only")(box);
       },
       [&](const Sandbox& box) {
         EXPECT_FALSE(ran(box, "xdg-mime"));
         EXPECT_EQ(modeOf(box.home + "/.config/mimeapps.list"), 0444u);
         EXPECT_EQ(readFile(box.home + "/.config/mimeapps.list"), others);
       }},
      {"a mimeapps.list of another user",
       mimeapps(
           [&](const std::string& list) {
             writeFile(list, others, 0644);
             ASSERT_EQ(::chown(list.c_str(), 1234, 1234), 0);
           }),
       0,
       [&](const Sandbox& box) {
         return noHandler(literally(box.home) +
                          "/\\.config/mimeapps\\.list belongs to uid 1234")(box);
       },
       [&](const Sandbox& box) { EXPECT_FALSE(ran(box, "xdg-mime")); },
       {},
       true},
      {"temporary files that earlier runs left: stale, young, in use, odd",
       [&](Sandbox& box, auto&, auto&) {
         const std::string bin = box.home + "/.local/bin";
         ASSERT_EQ(run({"/bin/mkdir", "-p", bin, box.home + apps}).exitCode, 0);
         makeAged(bin + "/.zunk-update-1", twoMinutesAgo);
         makeAged(box.home + apps + "/.zunk.desktop-2", twoMinutesAgo);
         makeAged(bin + "/.zunk-update-3", std::time(nullptr));
         makeAged(bin + "/.zunk-update-4", twoMinutesAgo);
         heldLock = ::open((bin + "/.zunk-update-4").c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(::flock(heldLock, LOCK_EX), 0);
         makeAged(bin + "/.zunk-update-5x", twoMinutesAgo);
         ASSERT_EQ(::mkdir((bin + "/.zunk-update-6").c_str(), 0700), 0);
         if (isRoot()) {
           makeAged(bin + "/.zunk-update-7", twoMinutesAgo);
           ASSERT_EQ(::chown((bin + "/.zunk-update-7").c_str(), 1234, 1234), 0);
         }
       },
       0,
       success(true),
       [&](const Sandbox& box) {
         installed(box);
         EXPECT_TRUE(readFile(box.home + entry).starts_with("[Desktop Entry]\n"));
         ::close(heldLock);
       },
       {".zunk-update-3", ".zunk-update-4", ".zunk-update-5x", ".zunk-update-6", ".zunk-update-7"}},
      {"SIGHUP ignored by whoever started it, as nohup does",
       [](Sandbox& box, std::vector<std::string>& argv, auto&) {
         box.addTool("update-desktop-database",
                     "exec /bin/grep -E '^Sig(Ign|Blk):' /proc/self/status >> '" + box.log + "'\n");
         argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' HUP; exec \"$@\"", "sh"});
       },
       0, anySuccess,
       [](const Sandbox& box) {
         // Only SIGHUP ignored, nothing blocked: what we catch or ignore for
         // ourselves is our own business.
         EXPECT_NE(readFile(box.log).find("SigBlk:\t0000000000000000\n"
                                          "SigIgn:\t0000000000000001\n"),
                   std::string::npos)
             << readFile(box.log);
       }},
      {"standard error a non-blocking pipe that is full for a second",
       [](Sandbox&, auto&, RunOptions& o) { o.stderrFullAtStart = true; }, 0, success(true),
       installed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !isRoot()) continue;  // only root can give a home to someone else
    if (c.traced && (!exists(kStrace) || !emulation().empty())) {
      std::cout << c.name << ": skipped, "
                << (exists(kStrace) ? emulation() + ": strace would trace the emulator"
                                    : "strace is not installed (Debian package strace)")
                << "\n";
      continue;
    }
    Sandbox box;
    std::vector<std::string> argv = {installerPath()};
    RunOptions options{.env = box.env(box.tools)};
    c.setup(box, argv, options);
    RunResult r = run(argv, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.message(box)))) << r.err;
    c.check(box);
    std::vector<std::string> kept;
    for (const std::string& path : tempsUnder(box.home))
      kept.push_back(path.substr(path.rfind('/') + 1));
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected = c.kept;
    if (!isRoot()) std::erase(expected, ".zunk-update-7");
    EXPECT_EQ(kept, expected);
    EXPECT_TRUE(run({"/usr/bin/find", box.home, "-name", ".zunk.*-*"}).out.empty());
  }
}

// A home or data directory named through /proc (or /dev/fd, which leads
// there) names another directory, or none, in every other process: the
// shell that is to start the program, the menu that reads the entry. It is
// refused before anything is asked or written, as root and as a user.
TEST(HostileHost, AHomeNamedThroughProcIsRefused) {
  if (!exists("/proc/self/cwd")) GTEST_SKIP() << "/proc is not mounted here";
  const std::string refusal =
      " is a link in /proc, which leads elsewhere for every other process; give the directory's "
      "own path\n";
  struct Case {
    const char* name;
    std::string home;      // HOME; "HOME" stands for the sandbox's home
    std::string dataHome;  // XDG_DATA_HOME, if any
    bool fromHome;         // started in the home, with descriptor 5 open on it
    std::string error;
  } cases[] = {
      {"HOME=/proc/self/cwd", "/proc/self/cwd", "", true,
       "error: find home directory: /proc/self" + refusal},
      {"HOME=/proc/self/fd/5", "/proc/self/fd/5", "", true,
       "error: find home directory: /proc/self" + refusal},
      {"HOME=/dev/fd/5", "/dev/fd/5", "", true,
       "error: find home directory: /proc/self (reached through /dev/fd)" + refusal},
      {"XDG_DATA_HOME=/proc/self/cwd/data", "HOME", "/proc/self/cwd/data", true,
       "error: find data directory: /proc/self" + refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool asUser : {false, true}) {
      SCOPED_TRACE(asUser ? "as a user" : "as ourselves");
      if (asUser && !isRoot()) continue;  // the same run as the row before
      Sandbox box;
      RunOptions options{.cwd = box.home};
      std::vector<std::string> argv = {asUser ? asOrdinaryUser(box.root.path(), options)
                                              : installerPath()};
      argv.insert(argv.begin(), {"/bin/sh", "-c", "exec 5<.; exec \"$@\"", "sh"});
      options.env = {"HOME=" + (c.home == "HOME" ? box.home : c.home), "PATH=" + box.tools};
      if (!c.dataHome.empty()) options.env.push_back("XDG_DATA_HOME=" + c.dataHome);
      RunResult r = run(argv, options);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, c.error);
      EXPECT_FALSE(exists(box.home + "/.local"));
      EXPECT_FALSE(exists(box.home + "/data"));
    }
  }
}

// As root, one walk from "/" decides where install mode writes, and the
// writes go where it walked: every directory on the way, "/" included, each
// link read and its target walked the same way (40 links in all), must be
// root's and closed to group and others; a sticky directory may be passed
// into an entry that is there and is root's; ".." in HOME or
// XDG_CONFIG_HOME is refused. A refusal is one line and status 1 before the
// dialogue and before any program runs, with nothing written; where only
// root has a hand, root installs, and xdg-mime is told where the walk went.
TEST(HostileHost, RootWritesOnlyWhereNobodyElseHasAHand) {
  if (!isRoot()) GTEST_SKIP() << "what root may write is a question for root";
  constexpr uid_t kAlice = 1234;
  const std::string asThatUser = "; run zunk-bootstrap as that user, without sudo\n";
  const std::string asTheUser = "; run zunk-bootstrap as the user it is for, without sudo\n";
  auto makeDir = [](const std::string& dir, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(run({"/bin/mkdir", "-p", dir}).exitCode, 0);
    ASSERT_EQ(::chown(dir.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
  };
  auto link = [](const std::string& target, const std::string& at, uid_t owner = 0) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
  };
  auto setHome = [](RunOptions& o, const std::string& home) { o.env[0] = "HOME=" + home; };
  // Where an installation went, and that xdg-mime was told its directory.
  auto installedIn = [](const std::string& home, const std::string& config) {
    return [=](const Sandbox& box) {
      EXPECT_TRUE(readFile(home + "/.local/bin/zunk") == standinBytes()) << home;
      EXPECT_TRUE(exists(home + "/.local/share/applications/zunk.desktop"));
      EXPECT_NE(readFile(box.log).find("\nXDG_CONFIG_HOME=" + config + "\n"), std::string::npos)
          << readFile(box.log);
      EXPECT_NE(readFile(config + "/mimeapps.list").find("x-scheme-handler/zunk=zunk.desktop"),
                std::string::npos);
    };
  };
  // A top directory for chroot, holding a copy of the installer and an
  // empty home of root's.
  auto makeTop = [&](const Sandbox& box, RunOptions& o, mode_t mode, uid_t owner) {
    makeDir(box.root / "top/home", 0755);
    copyOfInstaller(box.root / "top");
    makeDir(box.root / "top", mode, owner);
    setHome(o, "/home");
  };
  // Where "/" is not root's: a static installer started in a chroot.
  const std::string whyNoChroot =
      !sanitizerBuild().empty() ? "a " + std::string(sanitizerBuild()) +
                                      " build's installer needs its libraries, not in a chroot"
      : !emulation().empty() ? emulation() + ", which is not in a chroot"
                             : "";
  struct Case {
    const char* name;
    // Prepares the sandbox and the run, and returns the one line expected,
    // or "" for an installation.
    std::function<std::string(Sandbox&, RunOptions&)> setup;
    // For an installation: what must hold afterwards.
    std::function<void(const Sandbox&)> check = {};
    // The directory below the sandbox the installer runs chrooted in, as
    // /zunk-bootstrap; none: it runs as it is.
    const char* chroot = nullptr;
  } cases[] = {
      // "/" is walked like any other directory.
      {"a chroot whose top is another user's",
       [&](Sandbox& box, RunOptions& o) {
         makeTop(box, o, 0755, kAlice);
         return "find home directory: / belongs to uid 1234" + asThatUser;
       },
       {},
       "top"},
      {"a chroot whose top others can write",
       [&](Sandbox& box, RunOptions& o) {
         makeTop(box, o, 0777, 0);
         return "find home directory: / can be written by others" + asTheUser;
       },
       {},
       "top"},
      {"a home others can write, as HOME=/tmp in a cron job",
       [&](Sandbox& box, auto&) {
         makeDir(box.home, 01777);
         return "find home directory: " + box.home + " can be written by others" + asTheUser;
       }},
      // Sticky, but the walk would make .local in it.
      {"a home others may write but its group may not",
       [&](Sandbox& box, auto&) {
         makeDir(box.home, 01757);
         return "find home directory: " + box.home + " can be written by others" + asTheUser;
       }},
      {"a home yet to be made in a directory others can write",
       [&](Sandbox& box, RunOptions& o) {
         makeDir(box.root / "shared", 01777);
         setHome(o, box.root / "shared/h");
         return "find home directory: " + (box.root / "shared") + " can be written by others" +
                asTheUser;
       }},
      {"a root home whose .local is a user's, as in a chrooted SFTP home",
       [&](Sandbox& box, auto&) {
         makeDir(box.home + "/.local", 0755, kAlice);
         return "find home directory: " + box.home + "/.local belongs to uid 1234" + asThatUser;
       }},
      {"a bin directory its group can write",
       [&](Sandbox& box, auto&) {
         makeDir(box.home + "/.local/bin", 0775);
         return "find home directory: " + box.home + "/.local/bin can be written by its group" +
                asTheUser;
       }},
      {"a bin directory that an access control list lets a user write",
       [&](Sandbox& box, auto&) {
         makeDir(box.home + "/.local/bin", 0755);
         RunResult acl = run({"/usr/bin/setfacl", "-m", "u:1234:rwx", box.home + "/.local/bin"});
         if (acl.exitCode != 0) return "skip: setfacl: " + acl.err;
         return "find home directory: " + box.home +
                "/.local/bin can be written through its access control list" + asTheUser;
       }},
      {"a bin directory that an access control list lets another group write",
       [&](Sandbox& box, auto&) {
         makeDir(box.home + "/.local/bin", 0755);
         RunResult acl = run({"/usr/bin/setfacl", "-m", "g:1234:rwx", box.home + "/.local/bin"});
         if (acl.exitCode != 0) return "skip: setfacl: " + acl.err;
         return "find home directory: " + box.home +
                "/.local/bin can be written through its access control list" + asTheUser;
       }},
      {"an applications directory that leads into a user's directory",
       [&](Sandbox& box, auto&) {
         makeDir(box.root / "alice/applications", 0755, kAlice);
         makeDir(box.home + "/.local/share", 0755);
         link(box.root / "alice/applications", box.home + "/.local/share/applications");
         return "find data directory: " + (box.root / "alice/applications") + " (reached through " +
                box.home + "/.local/share/applications) belongs to uid 1234" + asThatUser;
       }},
      {"an icon directory of a user, deep down",
       [&](Sandbox& box, auto&) {
         makeDir(box.home + "/.local/share/icons/hicolor/256x256", 0755);
         makeDir(box.home + "/.local/share/icons/hicolor/256x256/apps", 0755, kAlice);
         return "find data directory: " + box.home +
                "/.local/share/icons/hicolor/256x256/apps belongs to uid 1234" + asThatUser;
       }},
      {"XDG_DATA_HOME in a user's home",
       [&](Sandbox& box, RunOptions& o) {
         makeDir(box.root / "alice/.local/share", 0755, kAlice);
         o.env.push_back("XDG_DATA_HOME=" + (box.root / "alice/.local/share"));
         return "find data directory: " + (box.root / "alice/.local/share") +
                " belongs to uid 1234" + asThatUser;
       }},
      {"XDG_DATA_HOME with a '..'",
       [&](Sandbox& box, RunOptions& o) {
         o.env.push_back("XDG_DATA_HOME=" + box.home + "/lnk/../.data");
         return "find data directory: $XDG_DATA_HOME has a '..' element: " + box.home +
                "/lnk/../.data; give the data directory without it\n";
       }},
      {"XDG_CONFIG_HOME in a user's home, as su without - leaves it",
       [&](Sandbox& box, RunOptions& o) {
         makeDir(box.root / "alice/.config", 0700, kAlice);
         o.env.push_back("XDG_CONFIG_HOME=" + (box.root / "alice/.config"));
         return "find configuration directory: " + (box.root / "alice/.config") +
                " belongs to uid 1234" + asThatUser;
       }},
      {"XDG_CONFIG_HOME yet to be made in a user's home",
       [&](Sandbox& box, RunOptions& o) {
         makeDir(box.root / "alice", 0755, kAlice);
         o.env.push_back("XDG_CONFIG_HOME=" + (box.root / "alice/.config"));
         return "find configuration directory: " + (box.root / "alice") + " belongs to uid 1234" +
                asThatUser;
       }},
      // Root's own directory, but a user may rename it and put a link in
      // its place at any time.
      {"a home below another user's directory",
       [&](Sandbox& box, RunOptions& o) {
         makeDir(box.root / "alice", 0755, kAlice);
         makeDir(box.root / "alice/rootstuff", 0700);
         setHome(o, box.root / "alice/rootstuff");
         return "find home directory: " + (box.root / "alice") + " belongs to uid 1234" +
                asThatUser;
       }},
      {"XDG_CONFIG_HOME below another user's directory",
       [&](Sandbox& box, RunOptions& o) {
         makeDir(box.root / "alice", 0755, kAlice);
         makeDir(box.root / "alice/rootcfg", 0700);
         o.env.push_back("XDG_CONFIG_HOME=" + (box.root / "alice/rootcfg"));
         return "find configuration directory: " + (box.root / "alice") + " belongs to uid 1234" +
                asThatUser;
       }},
      {"a home through another user's link to a directory of root's",
       [&](Sandbox& box, RunOptions& o) {
         makeDir(box.root / "alice", 0755, kAlice);
         link(box.home, box.root / "alice/link", kAlice);
         setHome(o, box.root / "alice/link");
         return "find home directory: " + (box.root / "alice") + " belongs to uid 1234" +
                asThatUser;
       }},
      // Nothing to see yet: the user makes the target once the check has
      // passed, with a mimeapps.list.new link onto a file of root's in it.
      {"a dangling .config link into a directory others can write",
       [&](Sandbox& box, auto&) {
         makeDir(box.root / "shared", 01777);
         link(box.root / "shared/cfgtarget", box.home + "/.config");
         return "find configuration directory: " + (box.root / "shared") + " (reached through " +
                box.home + "/.config) can be written by others" + asTheUser;
       }},
      {"a dangling .local/bin link into a directory others can write",
       [&](Sandbox& box, auto&) {
         makeDir(box.root / "shared", 01777);
         makeDir(box.home + "/.local", 0755);
         link(box.root / "shared/bin", box.home + "/.local/bin");
         return "find home directory: " + (box.root / "shared") + " (reached through " + box.home +
                "/.local/bin) can be written by others" + asTheUser;
       }},
      {"another user's link in a sticky directory",
       [&](Sandbox& box, RunOptions& o) {
         makeDir(box.root / "sticky", 01777);
         link(box.home, box.root / "sticky/h", kAlice);
         setHome(o, box.root / "sticky/h");
         return "find home directory: " + (box.root / "sticky/h") + " belongs to uid 1234" +
                asThatUser;
       }},
      // 22 links to .local and 22 more to its share: each element resolves
      // within 40, the path as a whole does not.
      {"a chain of links that passes element by element but not as a whole",
       [&](Sandbox& box, auto&) {
         for (const std::string chain : {"chain/a", "chain/b"}) {
           makeDir(box.root / chain, 0755);
           link(box.root / chain, box.root / (chain + "0"));
           for (int i = 1; i <= 20; ++i) {
             link(box.root / (chain + std::to_string(i - 1)),
                  box.root / (chain + std::to_string(i)));
           }
         }
         link(box.root / "chain/a20", box.home + "/.local");
         link(box.root / "chain/b20", box.root / "chain/a/share");
         return "find data directory: " + (box.root / "chain/a/share") +
                " is reached through more than 40 links\n";
       }},
      {"HOME with a '..' after a link",
       [&](Sandbox& box, RunOptions& o) {
         makeDir(box.root / "alice/x", 0755, kAlice);
         link(box.root / "alice/x", box.home + "/lnk");
         setHome(o, box.home + "/lnk/..");
         return "find home directory: $HOME has a '..' element: " + box.home +
                "/lnk/..; give the home directory without it\n";
       }},
      {"XDG_CONFIG_HOME with a '..'",
       [&](Sandbox& box, RunOptions& o) {
         o.env.push_back("XDG_CONFIG_HOME=" + box.home + "/lnk/../.config");
         return "find configuration directory: $XDG_CONFIG_HOME has a '..' element: " + box.home +
                "/lnk/../.config; give the configuration directory without it\n";
       }},
      {"a relative link with '..' in root's own dotfiles, as GNU Stow makes them",
       [&](Sandbox& box, auto&) {
         makeDir(box.root / "dotfiles/config", 0700);
         link("../dotfiles/config", box.home + "/.config");
         return std::string();
       },
       [&](const Sandbox& box) {
         installedIn(box.home, box.root / "dotfiles/config")(box);
         EXPECT_TRUE(S_ISLNK(lstatOf(box.home + "/.config").st_mode));
       }},
      {"root's home in a sticky directory",
       [&](Sandbox& box, RunOptions& o) {
         makeDir(box.root / "sticky/h", 0755);
         EXPECT_EQ(::chmod((box.root / "sticky").c_str(), 01777), 0);
         setHome(o, box.root / "sticky/h");
         return std::string();
       },
       [&](const Sandbox& box) {
         installedIn(box.root / "sticky/h", box.root / "sticky/h/.config")(box);
       }},
      {"root's own link in a sticky directory to its home",
       [&](Sandbox& box, RunOptions& o) {
         makeDir(box.root / "sticky", 01777);
         link(box.home, box.root / "sticky/h");
         setHome(o, box.root / "sticky/h");
         return std::string();
       },
       [&](const Sandbox& box) { installedIn(box.home, box.home + "/.config")(box); }},
      // An administrator's slip: root's umask lets others write. What the
      // children make is root's alone to write all the same.
      {"umask 000",
       [&](Sandbox& box, RunOptions& o) {
         box.addTool("update-desktop-database", "echo '[MIME Cache]' > \"$1/mimeinfo.cache\"\n");
         o.umask = 0;
         return std::string();
       },
       [&](const Sandbox& box) {
         installedIn(box.home, box.home + "/.config")(box);
         EXPECT_TRUE(exists(box.home + "/.local/share/applications/mimeinfo.cache"));
         EXPECT_EQ(run({"/usr/bin/find", box.home, "-perm", "/022"}).out, "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // Libraries missing, and a manager to install them: the check comes first.
    box.addTool("pkg-config", "exit 1\n");
    box.addTool("apt-get");
    box.addTool("sudo");
    // As xdg-utils writes mimeapps.list, into $XDG_CONFIG_HOME or else
    // ~/.config, through a shell redirection.
    box.addTool("xdg-mime", "echo \"XDG_CONFIG_HOME=$XDG_CONFIG_HOME\" >> '" + box.log +
                                "'\n"
                                "printf '[Default Applications]\\n%s=%s\\n' \"$3\" \"$2\" > "
                                "\"${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list\"\n");
    RunOptions options{.env = box.env(box.tools)};
    const std::string line = c.setup(box, options);
    if (HasFatalFailure()) return;
    if (line.starts_with("skip: ")) {
      std::cout << c.name << ": skipped, " << line;
      continue;
    }
    if (line.empty()) {
      box.addTool("pkg-config");  // the libraries are there: no dialogue
      RunResult r = run({installerPath()}, options);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(r.err.starts_with("Installed zunk to ")) << r.err;
      c.check(box);
      continue;
    }
    std::vector<std::string> command = {installerPath()};
    if (c.chroot != nullptr) {
      if (!whyNoChroot.empty()) {
        std::cout << c.name << ": skipped, " << whyNoChroot << "\n";
        continue;
      }
      command = {"/usr/sbin/chroot", box.root / c.chroot, "/zunk-bootstrap"};
    }
    const std::vector<std::string> everything = {"/usr/bin/find", box.root.path(), "-not", "-name",
                                                 "tools.log"};
    const std::string before = run(everything).out;
    RunResult r = run(command, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "error: " + line);
    EXPECT_EQ(run(everything).out, before) << "it wrote something";
    // The walk comes before the libraries are asked about: nothing ran.
    EXPECT_EQ(readFile(box.log), "") << "it ran something";
  }
}

// As root, every program comes from a directory that nobody else can
// change, and every program those start in turn: PATH keeps only such
// directories, the children get that PATH and start in "/". So another
// user's directory on PATH (su without - keeps the caller's), or an empty
// entry with the run started in their directory, runs none of their
// programs, not even through a script of ours that looks up a command
// itself (xdg-mime asks kde-config). A run that is refused starts nothing.
// uid 0 of a user namespace is an ordinary user: it installs where it is
// told.
TEST(HostileHost, RootRunsNoProgramAnotherUserCouldHavePut) {
  if (!isRoot()) GTEST_SKIP() << "what root runs is a question for root";
  const std::string noManager =
      "\nzunk needs the following system packages: WebKitGTK 4.1, GTK 3\n\n"
      "Could not detect your package manager.\n"
      "Please install the missing packages manually, then re-run zunk.\n";
  struct Case {
    const char* name;
    // Prepares the run: theirs is a directory of nobody's full of programs.
    std::function<void(Sandbox&, const std::string& theirs, RunOptions&,
                       std::vector<std::string>& argv)>
        setup;
    int exitCode;
    std::function<std::string(const Sandbox&, const std::string& theirs)> err;
    // What xdg-mime must have seen, or "" when it must not have run.
    std::function<std::string(const Sandbox&)> xdgMimeSaw;
    bool librariesHidden = false;  // a row that needs them missing
    std::function<void(const Sandbox&)> check = {};
  } cases[] = {
      {"another user's directory last on PATH, the libraries there",
       [](Sandbox& box, const std::string& theirs, RunOptions& o, auto&) {
         o.env[1] = "PATH=" + box.tools + ":" + theirs;
       },
       0, [](const Sandbox& box, auto&) { return installSuccessText(box, false); },
       [](const Sandbox& box) { return "PATH=" + box.tools + " in /\n"; }},
      // Their ldconfig is the only one on that PATH, as an ordinary user's
      // PATH has no /sbin; their apt-get the only manager.
      {"another user's directory last on PATH, a library missing",
       [](Sandbox& box, const std::string& theirs, RunOptions& o, auto&) {
         box.addTool("pkg-config", "exit 1\n");
         o.env[1] = "PATH=" + box.tools + ":" + theirs;
       },
       1, [&](auto&, auto&) { return noManager; }, [](auto&) { return ""; }, true},
      {"an empty entry on PATH, started in their directory",
       [](Sandbox& box, auto&, RunOptions& o, auto&) { o.env[1] = "PATH=" + box.tools + ":"; }, 0,
       [](const Sandbox& box, auto&) { return installSuccessText(box, false); },
       [](const Sandbox& box) { return "PATH=" + box.tools + " in /\n"; }},
      {"a refused run, another user's directory on PATH",
       [](Sandbox& box, const std::string& theirs, RunOptions& o, auto&) {
         o.env[1] = "PATH=" + box.tools + ":" + theirs;
         o.env.push_back("XDG_CONFIG_HOME=" + theirs + "/.config");
       },
       1,
       [](auto&, const std::string& theirs) {
         return "error: find configuration directory: " + theirs +
                " belongs to uid 65534; run zunk-bootstrap as that user, without sudo\n";
       },
       [](auto&) { return ""; }},
      // As a build sandbox runs it: uid 0 of a namespace of nobody's, in
      // which "/" shows as nobody's (uid 65534) since it is not mapped. Its
      // umask is a user's own, not made root's: what a child makes shows it.
      {"unshare -r as a user, umask 002",
       [](Sandbox& box, auto&, RunOptions& o, std::vector<std::string>& argv) {
         box.addTool("update-desktop-database", ": > \"$1/mimeinfo.cache\"\n");
         o.cwd = box.root.path();
         o.umask = 002;
         argv = {"/usr/bin/unshare", "-r", asOrdinaryUser(box.root.path(), o)};
       },
       0, [](const Sandbox& box, auto&) { return installSuccessText(box, false); },
       // A user's children start where the user is.
       [](const Sandbox& box) { return "PATH=" + box.tools + " in " + box.root.path() + "\n"; },
       false,
       [](const Sandbox& box) {
         EXPECT_EQ(modeOf(box.home + "/.local/share/applications/mimeinfo.cache"), 0664u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string why = whyLibrariesShow(); c.librariesHidden && !why.empty()) {
      std::cout << c.name << ": skipped, " << why << "\n";
      continue;
    }
    Sandbox box;
    const std::string theirs = box.root / "theirs", ran = box.root / "theirs-ran";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    // Each of their programs says that it ran, and as whom.
    for (const char* program : {"ldconfig", "kde-config", "pkg-config", "xdg-mime", "apt-get",
                                "sudo", "update-desktop-database", "gtk-update-icon-cache"}) {
      writeScript(theirs + "/" + program, std::string("echo \"") + program +
                                              " as uid $(/usr/bin/id -u)\" >> '" + ran + "'\n");
    }
    changeOwner(theirs, kNobody);
    // As xdg-utils' xdg-mime does, it asks kde-config, found on its PATH.
    box.addTool("xdg-mime", "echo \"PATH=$PATH in $(pwd)\" >> '" + box.root / "xdg-mime-saw" +
                                "'\nkde-config --path config >/dev/null 2>&1\nexit 0\n");
    box.addTool("update-desktop-database");
    box.addTool("gtk-update-icon-cache");
    RunOptions options{.env = box.env(box.tools), .cwd = theirs};
    std::vector<std::string> argv = {installerPath()};
    c.setup(box, theirs, options, argv);
    RunResult r = run(argv, options);
    if (argv[0] == "/usr/bin/unshare" && r.err.starts_with("unshare: ")) {
      std::cout << c.name << ": skipped, no user namespace for nobody here: " << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, c.err(box, theirs));
    EXPECT_FALSE(exists(ran)) << "their programs ran:\n" << readFile(ran);
    EXPECT_EQ(readFile(box.root / "xdg-mime-saw"), c.xdgMimeSaw(box));
    EXPECT_EQ(readFile(box.installed()) == standinBytes(), c.exitCode == 0);
    if (c.check) c.check(box);
    if (c.exitCode == 0) continue;
    // Refused before the libraries were asked about, or stopped by the
    // dialogue after only our pkg-config was asked.
    const std::string asked = readFile(box.log);
    EXPECT_TRUE(
        std::regex_match(asked, std::regex(c.librariesHidden ? "(pkg-config [^\n]*\n)+" : "")))
        << asked;
  }
}

// A FUSE file system shows whatever owners and modes its mounter likes: as
// root, the walk believes them only where root mounted it, and a mount
// that root may not even look into (no allow_other) is refused before the
// dialogue. Each row mounts fuse-overlayfs on the home in a private mount
// namespace where /dev/fuse is open to every user and fuse.conf allows
// allow_other, as on many desktops, plants a link from mimeapps.list.new to
// a file of root's in another user's layers, and runs the installer as root
// there.
TEST(HostileHost, RootBelievesOwnersOnlyOnFileSystemsThatRootMounted) {
  if (!isRoot()) GTEST_SKIP() << "mounting a FUSE file system for another user needs root";
  // Under qemu-user the mount ID that statx gives matches no line of
  // /proc/self/mountinfo, so every FUSE directory is refused as one whose
  // mounter is unknown, root's own included.
  if (std::string why = emulation(); !why.empty()) {
    GTEST_SKIP() << why << ", whose statx gives no mount ID that mountinfo lists";
  }
  if (!exists("/usr/bin/fuse-overlayfs") || !exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "fuse-overlayfs or setpriv is not installed (Debian packages fuse-overlayfs, "
                    "util-linux)";
  }
  // "$1" a scratch directory, "$2" the mounter's uid, "$3" fuse-overlayfs's
  // options, "$4" the mount point, "$5" "hide" to hide /proc once it is
  // mounted; then the command to run as root there.
  const std::string script =
      "set -u; scratch=$1 mounter=$2 options=$3 home=$4 proc=$5; shift 5\n"
      "mount --make-rprivate / && mount -t tmpfs -o mode=0755 zunk-fuse \"$scratch\" || exit 125\n"
      "if [ ! -e /dev/fuse ] || [ ! -e /etc/fuse.conf ]; then\n"
      "  echo 'no /dev/fuse or /etc/fuse.conf to stand in for' >&2; exit 125\n"
      "fi\n"
      "mknod -m 0666 \"$scratch/fuse\" c 10 229 && mount --bind \"$scratch/fuse\" /dev/fuse &&\n"
      "  echo user_allow_other > \"$scratch/fuse.conf\" &&\n"
      "  mount --bind \"$scratch/fuse.conf\" /etc/fuse.conf || exit 125\n"
      "as=; [ \"$mounter\" = 0 ] || as=\"setpriv --reuid=$mounter --regid=$mounter "
      "--clear-groups\"\n"
      "$as fuse-overlayfs -o \"$options\" \"$home\" </dev/null >\"$scratch/said\" 2>&1 ||\n"
      "  { cat \"$scratch/said\" >&2; exit 125; }\n"
      "[ \"$proc\" != hide ] || mount -t tmpfs -o mode=0755 zunk-no-proc /proc || exit 125\n"
      "\"$@\"; status=$?\n"
      "[ \"$proc\" != hide ] || umount /proc\n"
      "umount \"$home\"; exit $status\n";
  const std::string asThatUser = "; run zunk-bootstrap as that user, without sudo\n";
  const std::string asTheUser = "; run zunk-bootstrap as the user it is for, without sudo\n";
  struct Case {
    const char* name;
    uid_t mounter;
    const char* options;  // besides the layers
    std::string refusal;  // what follows the home in the one line; "" for an installation
    // Missing, with a manager to install them: the refusal must come before
    // the dialogue. Present: it must come before anything is written.
    bool librariesMissing;
    bool hideProc = false;  // no /proc/self/mountinfo to read
  } cases[] = {
      {"another user's, with allow_other and every owner shown as root", kNobody,
       ",squash_to_root,allow_other",
       " is on a file system that uid " + std::to_string(kNobody) + " mounted" + asThatUser, false},
      {"another user's, without allow_other", kNobody, ",squash_to_root",
       " cannot be examined by root (permission denied)" + asTheUser, true},
      {"another user's, where the mounts cannot be read", kNobody, ",squash_to_root,allow_other",
       " is on a FUSE file system, and who mounted it is unknown: open /proc/self/mountinfo: no "
       "such file or directory" +
           asTheUser,
       false, true},
      {"root's own", 0, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    ASSERT_EQ(::chmod(box.root.path().c_str(), 0755), 0);  // for the mounter
    const std::string lower = box.root / "lower", upper = box.root / "upper";
    const std::string victim = box.root / "victim";
    writeFile(victim, "root's own\n", 0600);
    for (const std::string& dir : {lower, upper, box.root / "work", box.root / "scratch"}) {
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    }
    if (c.mounter != 0) {
      ASSERT_EQ(::mkdir((lower + "/.config").c_str(), 0755), 0);
      ASSERT_EQ(::symlink(victim.c_str(), (lower + "/.config/mimeapps.list.new").c_str()), 0);
      for (const std::string& dir : {lower, upper, box.root / "work", box.home}) {
        changeOwner(dir, c.mounter);
      }
    }
    const std::string layers = "lowerdir=" + lower + ",upperdir=" + upper +
                               ",workdir=" + (box.root / "work");
    box.addTool("xdg-mime",
                "printf '[Default Applications]\\n%s=%s\\n' \"$3\" \"$2\" > "
                "\"${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list.new\"\n");
    if (c.librariesMissing) {
      box.addTool("pkg-config", "exit 1\n");
      box.addTool("apt-get");
      box.addTool("sudo");
    }
    RunResult r = run(
        {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, "sh", box.root / "scratch",
         std::to_string(c.mounter), layers + c.options, box.home, c.hideProc ? "hide" : "",
         "/usr/bin/env", "-i", "HOME=" + box.home, "PATH=" + box.tools, installerPath()},
        {.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}});
    if (noPrivateMountNamespace(r)) GTEST_SKIP() << "no FUSE mount of another user here: " << r.err;
    EXPECT_EQ(readFile(victim), "root's own\n");
    if (c.refusal.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(r.err.starts_with("Installed zunk to ")) << r.err;
      EXPECT_TRUE(readFile(upper + "/.local/bin/zunk") == standinBytes());
      EXPECT_TRUE(exists(upper + "/.local/share/applications/zunk.desktop"));
      continue;
    }
    EXPECT_EQ(r.exitCode, 1);
    // A sanitized installer that cannot read /proc says so too, in lines of
    // its own that start with "==".
    std::string said;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      if (sanitizerBuild().empty() || !line.starts_with("==")) said += line + "\n";
    }
    EXPECT_EQ(said, "error: find home directory: " + box.home + c.refusal);
    EXPECT_EQ(run({"/usr/bin/find", upper, "-mindepth", "1"}).out, "") << "it wrote something";
    EXPECT_TRUE(std::regex_match(readFile(box.log), std::regex("(pkg-config [^\n]*\n)*")))
        << "it ran something else: " << readFile(box.log);
  }
}

// What the walk before the dialogue found may change while the dialogue
// waits: the package manager runs as root, and anything may happen then. The
// walk that writes looks again, and a directory that has changed hands
// meanwhile is not written in: for the program, an error and nothing
// written; for the menu entry, its warning and the step skipped.
TEST(HostileHost, ADirectoryThatChangesHandsWhileTheDialogueWaitsIsNotWrittenIn) {
  if (!isRoot()) GTEST_SKIP() << "what root may write is a question for root";
  if (std::string why = whyLibrariesShow(); !why.empty()) {
    GTEST_SKIP() << why << ", so the installer never asks";
  }
  struct Case {
    const char* name;
    std::string dir;  // below the home, made by root, given away by the package manager
    int exitCode;
    std::function<std::string(const Sandbox&)> after;  // what follows "Dependencies installed."
  } cases[] = {
      {"the bin directory", "/.local/bin", 1,
       [](const Sandbox& box) {
         return "error: create " + box.home + "/.local/bin: " + box.home +
                "/.local/bin belongs to uid 1234; run zunk-bootstrap as that user, without sudo\n";
       }},
      {"the applications directory", "/.local/share/applications", 0,
       [](const Sandbox& box) {
         return "warning: could not add zunk to the app menu: " + box.home +
                "/.local/share/applications belongs to uid 1234; run zunk-bootstrap as that user, "
                "without sudo\n" +
                installSuccessText(box, false, false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const std::string dir = box.home + c.dir, mark = box.root / "installed";
    ASSERT_EQ(run({"/bin/mkdir", "-p", dir}).exitCode, 0);
    box.addTool("pkg-config", "[ -e '" + mark + "' ]\n");
    box.addTool("apt-get", ": > '" + mark + "'; /bin/chown 1234:1234 '" + dir + "'\n");
    box.addTool("xdg-mime");
    RunResult r = runInTerminal({installerPath()}, {.env = box.env(box.tools)},
                                {{"Install now? [Y/n] ", "y\n"}});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(r.err.ends_with("\nDependencies installed.\n\n" + c.after(box))) << r.err;
    EXPECT_EQ(run({"/bin/ls", "-A", dir}).out, "") << "it wrote in " << dir;
    EXPECT_FALSE(readFile(box.log).contains("xdg-mime")) << "it registered an entry not there";
  }
}

// A full disk under the desktop files on a reinstall: the old entry and icon
// stay whole, no temporary file is left, and the install still succeeds,
// since desktop integration is best effort.
TEST(HostileHost, AFullDiskLeavesTheOldDesktopFiles) {
  if (!isRoot()) GTEST_SKIP() << "mounting a small file system needs root";
  Sandbox box;
  const std::string share = box.home + "/.local/share";
  ASSERT_EQ(run({"/bin/mkdir", "-p", share}).exitCode, 0);
  const std::string script =
      "mount --make-rprivate / && mount -t tmpfs -o size=64k,mode=0755 zunk-test \"$1\" || exit "
      "125\n"
      "\"$2\" 2>/dev/null || exit 3\n"
      "cp \"$1/applications/zunk.desktop\" \"$3/entry\"\n"
      "echo '# changed by the user' >> \"$1/applications/zunk.desktop\"\n"
      "cp \"$1/applications/zunk.desktop\" \"$3/before\"\n"
      "dd if=/dev/zero of=\"$1/filler\" bs=1k 2>/dev/null\n"
      "\"$2\" 2>/dev/null; echo \"status $?\"\n"
      "cmp -s \"$1/applications/zunk.desktop\" \"$3/before\" && echo 'entry kept'\n"
      "cmp -s \"$1/icons/hicolor/256x256/apps/zunk.png\" \"$4\" && echo 'icon kept'\n"
      "find \"$1\" -name '.zunk*' -o -name '*-[0-9]*' | grep -q . && echo 'temporary files left'\n"
      "true\n";
  writeFile(box.root / "icon.png", iconBytes());
  RunResult r = run(
      {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, "sh", share, installerPath(),
       box.root.path(), box.root / "icon.png"},
      {.env = {"HOME=" + box.home, "PATH=" + box.tools + ":/usr/sbin:/usr/bin:/sbin:/bin"}});
  if (noPrivateMountNamespace(r)) GTEST_SKIP() << "no private mount namespace here: " << r.err;
  EXPECT_EQ(r.out, "status 0\nentry kept\nicon kept\n") << r.err;
}

// With a standard stream closed, the descriptors we open must not take its
// number: the install command (sudo for an ordinary user, the manager itself
// for root) is handed a writable output and error, not the terminal we
// opened for reading.
TEST(HostileHost, ClosedStandardStreamsAreNotHandedOnAsSomethingElse) {
  if (std::string why = whyLibrariesShow(); !why.empty()) {
    GTEST_SKIP() << why << ", so the installer never asks";
  }
  if (std::string why = whyHostsOwnManagerShows("/bin:/usr/bin"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const bool asRoot : {false, true}) {
    if (asRoot && !isRoot()) continue;
    for (const char* closed : {">&-", "2>&-"}) {
      SCOPED_TRACE(std::string(asRoot ? "as root, " : "") + closed);
      Sandbox box;
      const std::string mark = box.root / "installed";
      const std::string command = asRoot ? "apt-get" : "sudo";
      box.addTool("pkg-config", "[ -e '" + mark + "' ]\n");
      box.addTool("apt-get", ": > '" + mark + "'\n");
      // Each probe writes to the stream it tests; a failure to write is said
      // to /dev/null.
      box.addTool(command,
                  "echo probe 2>/dev/null && echo probe >&2 2>/dev/null &&\n"
                  "  echo '" +
                      command + ": output and error writable' >> '" + box.log + "'\n" +
                      (asRoot ? ": > '" + mark + "'\n" : "exec \"$@\"\n"));
      RunOptions options{.env = box.env(box.tools + ":/bin:/usr/bin")};
      std::vector<Typing> script = {{"Install now? [Y/n] ", "y\n"}};
      if (std::string_view(closed) == "2>&-") {
        // The question goes nowhere, so the answer is typed until it is read.
        options.typedOverAndOver = "y\n";
        script.clear();
      }
      const std::string installer = asRoot ? installerPath()
                                           : asOrdinaryUser(box.root.path(), options);
      RunResult r = runInTerminal(
          {"/bin/sh", "-c", std::string("exec \"$@\" ") + closed, "sh", installer}, options,
          script);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(readFile(box.log).find(command + ": output and error writable\n"),
                std::string::npos)
          << readFile(box.log);
      EXPECT_TRUE(readFile(box.installed()) == standinBytes());
    }
  }
}

}  // namespace
}  // namespace zunk::testing
