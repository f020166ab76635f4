// Helpers for tests that run the built installers as a user would: in a
// throwaway directory, with an environment of the test's choosing, and on a
// real pseudo-terminal where the installer talks to the user.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zunk::testing {

// A built installer: "" is the test installer carrying the stand-in
// application; other names are the variants with malformed payloads
// ("bad-crc", "truncated", ...); "release" is the build's own installer.
std::string installerPath(std::string_view variant = "");
// The stand-in application that the test installers carry, as bytes.
const std::string& standinBytes();
// What the "large" variant carries: the stand-in repeated to over 3 MiB.
const std::string& largeBytes();
// The payload a variant embeds ("large", "indexed", ...), as bytes.
std::string testPayload(std::string_view variant);
// The icon the installers embed, as bytes.
const std::string& iconBytes();
// The sanitizers the installers and tests were built with ("address,undefined",
// "thread"), or "" for a normal build. Sanitized installers are dynamically
// linked, so a test of what only a static one can do skips itself.
std::string_view sanitizerBuild();
// Why the installers under test run here only under an emulator ("the
// installers are aarch64 programs, run here by qemu-user"), or "" when they
// are for the machine the tests run on. Under an emulator, strace and its
// faults meet the emulator's system calls, and a limit on address space
// counts the emulator's own.
std::string emulation();
// Why the installers under test cannot run here at all, or "": under an
// emulator, when binfmt_misc has no emulator registered for their machine.
std::string whyInstallersCannotRun();

// A fresh directory, removed with everything in it at the end of the test:
// in the directory `in`, or by default in $TMPDIR or /tmp.
class TempDir {
 public:
  explicit TempDir(std::string_view in = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The user with no privileges, by convention.
inline constexpr uid_t kNobody = 65534;

// The descriptors that every program run here inherits without
// close-on-exec, as from a careless parent (see RunOptions::blocked): the
// first one past the standard streams, and one further up.
inline constexpr int kLeakedFds[] = {3, 7};

struct RunOptions {
  std::vector<std::string> env;  // the whole environment: nothing is inherited
  // Blocked when the program starts, as a careless parent leaves them; what
  // it starts must not inherit the mask, nor the descriptors kLeakedFds.
  std::vector<int> blocked = {SIGUSR1};
  std::string cwd;  // "" keeps ours
  mode_t umask = 022;
  std::string input;  // standard input, through a pipe
  // Standard error is a pipe whose reader has already gone, as after
  // "| head -n 2" has read its lines.
  bool stderrReaderGone = false;
  // Standard error is a non-blocking pipe that is full when the program
  // starts and is first read a second later.
  bool stderrFullAtStart = false;
  // The same, but nobody reads it while the program runs.
  bool stderrFullThroughout = false;
  // Called with the child's process id (also its process group's) once it
  // has started, while its output is still to be read.
  std::function<void(pid_t)> whileRunning;
  // Run as this user, in the group of the same number and no other; needs
  // root. Unset: as ourselves.
  std::optional<uid_t> asUser;
  bool echo = false;  // runInTerminal: the terminal echoes what is typed
  // runInTerminal: typed every tenth of a second while the program runs, for
  // a question that cannot be seen (standard error closed).
  std::string typedOverAndOver;
  int timeoutMs = 60000;  // then the program is killed
};

struct RunResult {
  int exitCode = -1;        // -1 when it did not exit
  int signal = 0;           // the signal that ended it, if one did
  std::string out;          // standard output
  std::string err;          // standard error, or all that reached the terminal
  tcflag_t localModes = 0;  // runInTerminal: the terminal's c_lflag once all had ended
};

// Runs argv[0] (a path) in a new session with no controlling terminal.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// How the program under test meets the pseudo-terminal of runInTerminal.
enum class TerminalUse {
  controlling,       // its controlling terminal, standard input and error
  controllingPiped,  // the same, but standard input is a pipe with options.input
  // The same, but standard input is another terminal, on which options.input
  // has been typed.
  controllingOtherTerminalInput,
  inputOnly,  // standard input and error only: no controlling terminal
};

// Something a user types: once the program has written `after` (looked for
// past where the previous step's text was found), or, when `after` is empty,
// right away; steps that come first with an empty `after` are typed before
// the program starts, as keys pressed early wait in the terminal.
struct Typing {
  std::string after;
  std::string typed;
};

// Runs argv[0] in a new session on a new pseudo-terminal, typing the script
// at it (echo off unless options.echo, no output processing, so err holds the
// program's bytes as written).
RunResult runInTerminal(const std::vector<std::string>& argv, const RunOptions& options,
                        const std::vector<Typing>& script,
                        TerminalUse use = TerminalUse::controlling);

// A throwaway home for install mode, and a directory for stand-ins of the
// host's tools that tests put first on PATH. It starts with a pkg-config that
// reports every library present and logs its arguments. As root it is made
// in "/" (on a read-only root, where TempDir puts it by default): the
// installer takes root's programs only from directories that nobody else can
// change, which nothing under /tmp is.
struct Sandbox {
  explicit Sandbox(std::string_view homeName = "home");
  TempDir root;
  std::string home;   // root/homeName
  std::string tools;  // root/tools
  std::string log;    // root/tools.log: one line per stand-in run, "name args"
  // HOME and PATH, and nothing else.
  std::vector<std::string> env(const std::string& path) const;
  std::string installed() const { return home + "/.local/bin/zunk"; }
  // A stand-in tool: logs "name args" to log, then runs body.
  void addTool(const std::string& name, std::string_view body = "exit 0\n") const;
};

// Whether the tests run in a toolbox or another container that says so, with
// /run/.toolboxenv or /run/.containerenv: the installers then say that the
// menu starts zunk outside it.
bool inMarkedContainer();

// What install mode prints last, for a sandbox whose bin directory is on
// PATH or not, with the sentence on the app menu or without it, and with the
// line on a container's host when the installer runs in a container that
// says so (as the tests do, unless they give it another /run).
std::string installSuccessText(const Sandbox& box, bool binOnPath, bool inMenu = true,
                               bool inContainer = inMarkedContainer());

// A real WebKitGTK 4.1 or GTK 3 file in the library directories the installer
// probes, or "" when there is none; with one, the installer never asks.
std::string realLibraryFound();
// Why the installers under test would find a real library and never ask, or
// "" when they will not: there is none here, or the tests hide them. As root
// the tests run every program in a private mount namespace in which overlays
// white out those files and the linker cache is empty.
std::string whyLibrariesShow();

// Why the installer, given searchPath, would offer this host's own package
// manager for an image-based system instead of the tests' stand-ins, or ""
// when it will not: this host boots an ostree image and rpm-ostree is on
// searchPath, or its root is read-only and transactional-update is on
// searchPath or in /usr/sbin. No test may run those.
std::string whyHostsOwnManagerShows(std::string_view searchPath);

// Whether a run of "unshare --mount ..." failed because this host gives no
// private mount namespace (a chroot, a container), or a script in it exited
// with 125 to say that a mount it needs was refused.
bool noPrivateMountNamespace(const RunResult& r);

// A copy of an installer (see installerPath) in dir, for a test that runs it
// as another user, who may not reach the build tree.
std::string copyOfInstaller(const std::string& dir, std::string_view variant = "");

// The installer (see installerPath) to run as an ordinary user would. When
// the tests run as root: a copy of it in dir, which is then given with all
// in it to nobody, and options set to run it as nobody; call once dir holds
// all it should. Otherwise the installer itself, run as ourselves.
std::string asOrdinaryUser(const std::string& dir, RunOptions& options,
                           std::string_view variant = "");

// Waits up to a few seconds for the file to hold exactly expected (for
// programs that a launcher starts without waiting), and returns what it holds.
std::string waitForContent(const std::string& path, std::string_view expected);

// An ELF program whose dynamic segment is said to lie just past its end, so
// that nothing can read it.
std::string withDynamicSegmentPastItsEnd(std::string elf);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content, mode_t mode = 0644);
// A /bin/sh script, made executable.
void writeScript(const std::string& path, std::string_view body);
bool exists(const std::string& path);
// Gives path and everything beneath it (links themselves, not followed) to
// the user and the group of the same number.
void changeOwner(const std::string& path, uid_t user);
mode_t modeOf(const std::string& path);  // permission bits, following links
// Names in dir that start with prefix.
std::vector<std::string> filesStartingWith(const std::string& dir, std::string_view prefix);
// Waits up to five seconds for a name that starts with prefix to appear in
// dir (a program's temporary file, say).
void waitForFileStartingWith(const std::string& dir, std::string_view prefix);

}  // namespace zunk::testing
