#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "test_support.h"

namespace zunk {
namespace {

using testing::TempDir;
using testing::writeScript;

// Runs the script body as the tool "probe", found through a PATH that lists
// only the directory it is in.
Result<> runProbe(const TempDir& dir, std::string_view body) {
  writeScript(dir / "probe", body);
  return runTool({"probe"}, {}, dir.path());
}

std::string errorText(const Result<>& result) { return result ? "ok" : result.error().text(); }

TEST(RunTool, SaysHowTheChildEnded) {
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {"exit 0", "ok"},
      {"exit 1", "exit status 1"},
      {"exit 100", "exit status 100"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -INT $$", "signal: interrupt"},
      {"kill -HUP $$", "signal: hangup"},
  };
  TempDir dir;
  for (const Case& c : cases) EXPECT_EQ(errorText(runProbe(dir, c.body)), c.text) << c.body;
}

TEST(RunTool, AddsCoreDumpedWhenTheChildLeftACore) {
  TempDir dir;
  const std::string body = "ulimit -c unlimited\ncd '" + dir.path() + "'\nkill -SEGV $$\n";
  // Whether a core is written is the machine's choice: ask it first.
  writeScript(dir / "probe", body);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl((dir / "probe").c_str(), "probe", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (!WCOREDUMP(status)) {
    std::ifstream pattern("/proc/sys/kernel/core_pattern");
    std::string line;
    std::getline(pattern, line);
    GTEST_SKIP() << "this machine writes no core for a crashed process (core_pattern: " << line
                 << ")";
  }
  EXPECT_EQ(errorText(runProbe(dir, body)), "signal: segmentation fault (core dumped)");
}

TEST(RunTool, ReportsACommandMissingFromThePath) {
  TempDir dir;
  EXPECT_EQ(errorText(runTool({"zunk-no-such-tool"}, {}, dir.path())),
            "exec: \"zunk-no-such-tool\": executable file not found in $PATH");
  EXPECT_EQ(errorText(runTool({"zunk-no-such-tool"}, {}, "")),
            "exec: \"zunk-no-such-tool\": executable file not found in $PATH");
}

// A relative PATH entry names a directory relative to wherever the installer
// was started; a tool found only there must not run.
TEST(LookPath, NeverFindsThroughAnEmptyOrRelativeEntry) {
  TempDir dir;
  ::mkdir((dir / "bin").c_str(), 0755);
  writeScript(dir / "tool", "exit 0\n");
  writeScript(dir / "bin/tool", "exit 0\n");
  testing::writeFile(dir / "bin/plain", "not executable\n", 0644);
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  struct Case {
    std::string path;
    std::string found;  // "" for not found
  } cases[] = {
      {"", ""},
      {":", ""},
      {".", ""},
      {"bin", ""},
      {"./bin:", ""},
      {"bin:" + (dir / "bin"), dir / "bin/tool"},
      {dir.path(), dir / "tool"},
  };
  for (const Case& c : cases) {
    Result<std::string> found = lookPath("tool", c.path);
    EXPECT_EQ(found ? *found : "", c.found) << "PATH=" << c.path;
  }
  EXPECT_FALSE(lookPath("plain", dir / "bin")) << "a file without execute permission";
  ASSERT_EQ(::chdir(previous), 0);
}

// The kernel takes "link/.." to the parent of where the link leads; cleaning
// the entry first would find another program than the shell runs.
TEST(LookPath, TakesEachEntryAsWritten) {
  TempDir dir;
  for (const char* sub : {"bin", "real", "real/inner", "real/bin"}) {
    ASSERT_EQ(::mkdir((dir / sub).c_str(), 0755), 0) << sub;
  }
  writeScript(dir / "bin/tool", "exit 0\n");
  writeScript(dir / "real/bin/tool", "exit 0\n");
  ASSERT_EQ(::symlink("real/inner", (dir / "link").c_str()), 0);
  Result<std::string> found = lookPath("tool", dir / "link/../bin");
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, dir / "link/../bin/tool");
}

volatile sig_atomic_t terminalSignalsSeen = 0;

// A Ctrl-C or Ctrl-\ at the terminal reaches its whole foreground group: us
// as well as the child. While the child runs, only it may be ended by one,
// and we hear that one came; afterwards the handling we had is back. A
// signal that whoever started us ignores stays ignored, in the child too.
TEST(RunInteractiveTool, LeavesTheTerminalSignalsToTheChildAndThenRestoresOurs) {
  struct Case {
    const char* name;
    std::string script;
    bool intIgnored;  // SIGINT ignored before the run, as nohup leaves it
    std::string ending;
    bool interrupted;
  } cases[] = {
      {"a Ctrl-C and a Ctrl-\\ that end the child",
       "kill -INT $PPID\nkill -QUIT $PPID\nkill -INT $$\n", false, "signal: interrupt", true},
      {"a Ctrl-\\ that the child survives", "kill -QUIT $PPID\nexit 0\n", false, "ok", true},
      {"a child that fails on its own", "exit 1\n", false, "exit status 1", false},
      {"SIGINT ignored by whoever started us", "kill -INT $PPID\nkill -INT $$\nexit 0\n", true,
       "ok", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    terminalSignalsSeen = 0;
    struct sigaction recorder{}, previousInt{}, previousQuit{};
    recorder.sa_handler = c.intIgnored ? SIG_IGN : +[](int) {
      terminalSignalsSeen = terminalSignalsSeen + 1;
    };
    ::sigemptyset(&recorder.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &recorder, &previousInt), 0);
    ASSERT_EQ(::sigaction(SIGQUIT, &recorder, &previousQuit), 0);

    TempDir dir;
    writeScript(dir / "manager", c.script);
    Result<Interactive> ended = runInteractiveTool({"manager"}, {}, dir.path());
    ASSERT_TRUE(ended) << ended.error().text();
    EXPECT_EQ(errorText(exitResult(ended->waitStatus)), c.ending);
    EXPECT_EQ(ended->interrupted, c.interrupted);
    EXPECT_EQ(terminalSignalsSeen, 0);
    struct sigaction nowInt{}, nowQuit{};
    ::sigaction(SIGINT, &previousInt, &nowInt);
    ::sigaction(SIGQUIT, &previousQuit, &nowQuit);
    EXPECT_EQ(nowInt.sa_handler, recorder.sa_handler);
    EXPECT_EQ(nowQuit.sa_handler, recorder.sa_handler);
  }
}

TEST(RunTool, GivesTheChildExactlyTheStreamsItIsTold) {
  TempDir dir;
  writeScript(dir / "echoer", "read line\necho \"out: $line\"\necho \"err: $line\" >&2\n");
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::write(in[1], "typed\n", 6), 6);
  ::close(in[1]);
  int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_TRUE(runTool({"echoer"}, {in[0], out, err}, dir.path()));
  ::close(in[0]);
  ::close(out);
  ::close(err);
  EXPECT_EQ(testing::readFile(dir / "out"), "out: typed\n");
  EXPECT_EQ(testing::readFile(dir / "err"), "err: typed\n");
  // By default: input from the null device, output discarded.
  writeScript(dir / "reader", "read line && exit 1\nexit 0\n");
  EXPECT_TRUE(runTool({"reader"}, {}, dir.path()));
}

// A child's own lookups (a shell script's commands) search where we found
// the child, not the PATH we were started with: as root that is all that
// keeps a script from running what another user put on the PATH we got.
TEST(RunTool, TheChildsPathIsTheSearchPathItWasFoundThrough) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0755), 0);
  writeScript(dir / "bin/helper", "echo helper\n");
  writeScript(dir / "bin/probe", "echo \"$PATH\"\nhelper\n");
  const std::string searchPath = dir / "bin" + ":relative";
  Result<std::string> out = runToolCapture({"probe"}, searchPath);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, searchPath + "\nhelper\n");
  // The same for runTool, beside the variables it is told to set.
  writeScript(dir / "bin/probe", "echo \"$PATH $ZUNK_SET\" > '" + (dir / "seen") + "'\n");
  EXPECT_TRUE(runTool({"probe"}, {}, searchPath, {"ZUNK_SET=set"}));
  EXPECT_EQ(testing::readFile(dir / "seen"), searchPath + " set\n");
}

TEST(RunToolCapture, ReturnsTheStandardOutputOfASuccessfulRun) {
  TempDir dir;
  writeScript(dir / "lister", "echo first\necho second\necho noise >&2\n");
  Result<std::string> out = runToolCapture({"lister"}, dir.path());
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "first\nsecond\n");
  writeScript(dir / "failer", "echo partial\nexit 2\n");
  Result<std::string> failed = runToolCapture({"failer"}, dir.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "exit status 2");
}

// A tool that never stops writing must not take all our memory: more than
// the limit is a failed run. The child, even one that goes on after its
// writes fail, is waited for, so none is left behind.
TEST(RunToolCapture, FailsOnMoreOutputThanItTakesAndStillWaits) {
  TempDir dir;
  struct Case {
    size_t bytes;
    bool ok;
    const char* headStatus;  // 1: its writes failed once we had stopped reading
  } cases[] = {
      {kMaxCapturedOutput, true, "0\n"},
      {kMaxCapturedOutput + 1, false, "0\n"},
      {64 << 20, false, "1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::remove((dir / "ended").c_str());
    // Ignoring SIGPIPE, head sees its writes fail and ends; the script goes
    // on. timeout only bounds a run that would otherwise hang. Both are named
    // by their paths: the script's PATH is the one it was found through.
    writeScript(dir / "writer", "trap '' PIPE\n/usr/bin/timeout 60 /usr/bin/head -c " +
                                    std::to_string(c.bytes) + " /dev/zero\necho $? > '" +
                                    (dir / "ended") + "'\n");
    Result<std::string> out = runToolCapture({"writer"}, dir.path());
    if (c.ok) {
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_EQ(out->size(), c.bytes);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().text(), "read output of writer: more than " +
                                        std::to_string(kMaxCapturedOutput) + " bytes");
    }
    EXPECT_EQ(testing::readFile(dir / "ended"), c.headStatus);
  }
}

}  // namespace
}  // namespace zunk
