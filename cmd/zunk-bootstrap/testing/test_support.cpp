/*
 * Helpers for tests that run installer programs as child processes and check what they did. run
 * and runInTerminal fork, wire pipes or a pseudo-terminal to the child's standard streams, and in
 * the child execChild resets descriptors, signal mask, umask, user and directory before execve;
 * the parent then feeds input, drain collects output until every stream ends or the timeout
 * passes, and reap records how the child ended. When running as root on a host that has the real
 * libraries, librariesToHide probes once, in a throwaway child, whether hideLibraries works; each
 * child then hides them again in its own mount namespace. The rest are file, ownership,
 * payload-path and ELF-patching helpers, plus texts explaining why a test cannot run here. Static
 * locals hold the scratch directory, the probe result and payload bytes for the life of the
 * process.
 */
#include "test_support.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "deps.h"

namespace zunk::testing {
namespace {

// errno is read only when the message is built, so this must come straight after the failing call.
[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The pointers point into strings and end with a null, as execve wants; they are valid only while
// strings lives unchanged.
std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Retries after EINTR; any other error or a zero-byte write ends it quietly, possibly with part of
// data unwritten.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads from each descriptor until it ends (EOF, or EIO on a terminal whose
// other side is all closed), appending to its string and calling onRead
// after each append, and onTick every tenth of a second. Kills pid on
// timeout.
void drain(std::vector<std::pair<int, std::string*>> sources, pid_t pid, int timeoutMs,
           const std::function<void()>& onRead = {}, const std::function<void()>& onTick = {}) {
  constexpr long kTickMs = 100;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!sources.empty()) {
    std::vector<pollfd> fds;
    for (auto& [fd, sink] : sources) fds.push_back({fd, POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // With onTick, poll waits at most one tick so onTick can run; otherwise it waits out the rest.
    // A deadline already past gives 0, not a negative wait. Example: 250 ms left waits 100, 30 ms
    // left waits 30.
    const long wait = std::max<long>(0, onTick ? std::min(left.count(), kTickMs) : left.count());
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
    if (ready < 0 && errno == EINTR) continue;
    // A quiet tick before the deadline only calls onTick; without onTick, ready == 0 means the
    // deadline has passed.
    if (ready == 0 && onTick && left.count() > 0) {
      onTick();
      continue;
    }
    // Deadline or a poll error: the child is killed and every remaining descriptor closed; what
    // was read so far stays in the strings, and the caller's reap collects the killed child.
    if (ready <= 0) {
      ::kill(pid, SIGKILL);
      for (auto& [fd, sink] : sources) ::close(fd);
      return;
    }
    // Walking backwards lets erase remove entry i without shifting the entries still to visit,
    // keeping fds and sources aligned. POLLHUP and POLLERR also set revents, and the read then
    // returns 0 or -1.
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // An interrupted read is tried again on the next poll round.
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sources[i].second->append(buffer, static_cast<size_t>(n));
        if (onRead) onRead();
      } else {
        ::close(fds[i].fd);
        sources.erase(sources.begin() + static_cast<long>(i));
      }
    }
  }
}

// Fields are set only for the matching way of ending; otherwise RunResult's defaults stay.
void reap(pid_t pid, RunResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Writes a child's input into the pipe it reads: a child that ends without
// reading it must not end us with SIGPIPE. The input is small, so the pipe
// holds it whole.
void writeInput(int fd, std::string_view input) {
  // SIGPIPE is blocked for this thread only, so a write with no reader fails with EPIPE instead of
  // killing the test.
  sigset_t pipe, previous;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, &previous);
  // One write, with no retry: the input must fit in the pipe at once.
  if (::write(fd, input.data(), input.size()) < 0 && errno == EPIPE) {
    // A zero timeout makes sigtimedwait take only the signal already pending, so restoring the
    // mask does not deliver it.
    const timespec now{};
    ::sigtimedwait(&pipe, nullptr, &now);  // the SIGPIPE that write raised
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Both ends close on exec; only the copies dup2 puts on 0, 1 and 2 reach the program.
void makePipe(int ends[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) die("pipe");
}

// An empty directory where a child mounts what hides the libraries, in its
// own mount namespace only.
const std::string& hidingScratch() {
  // The destructor runs at exit in the parent; rmdir succeeds there because mounts on this
  // directory live only in children's namespaces.
  struct Scratch {
    std::string path;
    ~Scratch() { ::rmdir(path.c_str()); }
  };
  // Made on first use; if mkdtemp throws, the static is not initialized and the next call tries
  // again.
  static const Scratch scratch = [] {
    std::string pattern = "/tmp/zunk-hide-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
    return Scratch{pattern};
  }();
  return scratch.path;
}

// In a child: a private mount namespace in which overlays white out every
// real WebKitGTK and GTK file of the library directories the installer
// probes, and the linker cache, which still names them, is empty. False when
// the host refuses any of it.
bool hideLibraries() {
  const std::string& scratch = hidingScratch();
  // Making / recursively private keeps these mounts from propagating out of the new namespace; the
  // tmpfs holds the overlays' upper and work directories and disappears with the namespace.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("zunk-hide", scratch.c_str(), "tmpfs", 0, "mode=0755") != 0) {
    return false;
  }
  // A directory before those inside it: an overlay on /usr/lib would hide
  // one already on /usr/lib/x86_64-linux-gnu.
  std::vector<std::string> dirs(libDirs.begin(), libDirs.end());
  // A path sorts before paths it is a prefix of, e.g. "/usr/lib" before
  // "/usr/lib/x86_64-linux-gnu".
  std::sort(dirs.begin(), dirs.end());
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::vector<std::string> names;
    for (const Dep& d : requiredDeps) {
      for (const std::string& name : filesStartingWith(dirs[i], d.soName)) names.push_back(name);
    }
    // Directories with nothing to hide get no overlay; the index i still names the next one, so
    // names stay unique.
    if (names.empty()) continue;
    const std::string upper = scratch + "/upper" + std::to_string(i);
    const std::string work = scratch + "/work" + std::to_string(i);
    // Upper and work must be on one filesystem, here the tmpfs.
    if (::mkdir(upper.c_str(), 0755) != 0 || ::mkdir(work.c_str(), 0755) != 0) return false;
    for (const std::string& name : names) {
      // A whiteout: a character device of number 0, 0.
      if (::mknod((upper + "/" + name).c_str(), S_IFCHR, ::makedev(0, 0)) != 0) return false;
    }
    const std::string options = "lowerdir=" + dirs[i] + ",upperdir=" + upper + ",workdir=" + work;
    // The real directory is its own lower layer, so every file not whited out stays visible in
    // place.
    if (::mount("overlay", dirs[i].c_str(), "overlay", 0, options.c_str()) != 0) return false;
  }
  // With no cache there is nothing to hide; otherwise /dev/null is bound over it so the linker
  // finds an empty cache.
  return !exists("/etc/ld.so.cache") ||
         ::mount("/dev/null", "/etc/ld.so.cache", nullptr, MS_BIND, nullptr) == 0;
}

// Whether the programs the tests run must have the libraries hidden, and can.
bool librariesToHide() {
  static const bool hide = [] {
    // Without a real library or without root there is nothing to hide or no way to, so no probe is
    // made.
    if (realLibraryFound().empty() || ::geteuid() != 0) return false;
    // Made in the parent before any fork so all children share one path and only the parent
    // removes it.
    hidingScratch();  // made here, once, for every child
    pid_t pid = ::fork();
    if (pid < 0) die("fork");
    // The probe's mounts die with it. _exit skips static destructors, so the child does not run
    // Scratch's rmdir.
    if (pid == 0) _exit(hideLibraries() ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a normal exit with 0 counts; exit 1 or a crash means hiding is not possible here.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return hide;
}

// In the child: the common part of the set-up, then exec. hide is
// librariesToHide(), asked in the parent.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const RunOptions& options,
                            bool hide) {
  // Whatever the test runner left open is not the program's to pass on. It
  // starts as from a careless parent instead: descriptors kLeakedFds open
  // without close-on-exec, and options.blocked blocked.
  ::closefrom(3);
  // dup2 leaves the copies without close-on-exec, so each of kLeakedFds survives exec as another
  // handle on standard input.
  for (int fd : kLeakedFds) ::dup2(STDIN_FILENO, fd);
  sigset_t blocked;
  ::sigemptyset(&blocked);
  // The mask is replaced, not added to: exactly options.blocked is blocked.
  for (int sig : options.blocked) ::sigaddset(&blocked, sig);
  ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
  // Each child hides the libraries again, since mounts belong to its own new namespace; exit 123
  // says that failed.
  if (hide && !hideLibraries()) _exit(123);
  // Only now: what hides the libraries is made with the tests' umask, not
  // the program's, which may take its readers' bits (0477).
  ::umask(options.umask);
  if (options.asUser) {
    const uid_t user = *options.asUser;
    // Groups are dropped and the gid set while still root, as setuid gives up the right to change
    // them; the same number is used for user and group. Exit 124 on failure.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) _exit(124);
  }
  // Exit 126 when the directory cannot be entered, 127 when execve returns; argv[0] must be a
  // path, as execve does no PATH search.
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args = cStrings(argv);
  // The program gets only options.env, nothing of the test's environment.
  std::vector<char*> env = cStrings(options.env);
  ::execve(args[0], args.data(), env.data());
  _exit(127);
}

}  // namespace

// "release" names the release build, "" the plain test binary, and any other variant is appended,
// e.g. "foo" gives ".../zunk-bootstrap-test-foo".
std::string installerPath(std::string_view variant) {
  if (variant == "release") return ZUNK_RELEASE_INSTALLER;
  std::string path = std::string(ZUNK_TEST_BIN_DIR) + "/zunk-bootstrap-test";
  if (!variant.empty()) path += "-" + std::string(variant);
  return path;
}

// Read once and kept; a missing file gives an empty string, not an error.
const std::string& standinBytes() {
  static const std::string bytes = readFile(ZUNK_STANDIN);
  return bytes;
}

const std::string& largeBytes() {
  static const std::string bytes =
      readFile(std::string(ZUNK_TEST_BIN_DIR) + "/test-payloads/large.raw");
  return bytes;
}

// Not cached: each call reads the file again.
std::string testPayload(std::string_view variant) {
  return readFile(std::string(ZUNK_TEST_BIN_DIR) + "/test-payloads/" + std::string(variant) +
                  ".gz");
}

const std::string& iconBytes() {
  static const std::string bytes = readFile(ZUNK_ICON_FILE);
  return bytes;
}

std::string_view sanitizerBuild() { return ZUNK_SANITIZE; }

// kOwnMachine is the ELF machine number of the architecture this was built for; "" when the
// installers share it, else a phrase used in skip reasons.
std::string emulation() {
#if defined(__x86_64__)
  constexpr int kOwnMachine = 62;
#elif defined(__aarch64__)
  constexpr int kOwnMachine = 183;
#endif
  if (ZUNK_TARGET_ELF_MACHINE == kOwnMachine) return "";
  return "the installers are " ZUNK_TARGET_MACHINE " programs, run here by qemu-user";
}

// "" when native, or when both binfmt_misc's status and the qemu entry read as enabled; readFile
// gives "" for a missing file, so missing counts as not enabled.
std::string whyInstallersCannotRun() {
  const std::string emulated = emulation();
  if (emulated.empty()) return "";
  const std::string binfmt = "/proc/sys/fs/binfmt_misc/";
  const std::string entry = binfmt + "qemu-" ZUNK_TARGET_MACHINE;
  if (readFile(binfmt + "status").starts_with("enabled") &&
      readFile(entry).starts_with("enabled")) {
    return "";
  }
  return emulated + ", and " + entry +
         " is not there and enabled (scripts/install-deps --tests --arm64 registers it where "
         "this machine allows)";
}

TempDir::TempDir(std::string_view in) {
  const char* base = std::getenv("TMPDIR");
  std::string dir(in);
  // An empty in means TMPDIR if set and not empty, else /tmp; e.g. "/var/tmp" gives
  // "/var/tmp/zunk-test-XXXXXX".
  if (dir.empty()) dir = base != nullptr && *base != '\0' ? base : "/tmp";
  if (!dir.ends_with('/')) dir += '/';
  std::string pattern = dir + "zunk-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  path_ = pattern;
}

// The first walk is pre-order, so each directory becomes writable and searchable before nftw
// enters it; the second is depth-first, removing contents before their directory. FTW_PHYS keeps
// both walks off symlinks' targets, and errors are ignored.
TempDir::~TempDir() {
  // Tests make read-only directories; give them back their write bit first.
  ::nftw(
      path_.c_str(),
      [](const char* path, const struct stat* st, int type, FTW*) {
        // Keeps the existing bits and adds the owner's read, write and search.
        if (type == FTW_D || type == FTW_DNR) ::chmod(path, (st->st_mode & 07777) | 0700);
        return 0;
      },
      16, FTW_PHYS);
  ::nftw(
      path_.c_str(),
      [](const char* path, const struct stat*, int, FTW*) {
        ::remove(path);
        return 0;  // remove what can be removed
      },
      16, FTW_DEPTH | FTW_PHYS);
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  // With /dev/null as the reader, drain sees EOF at once and the pipe has no reader left, so the
  // child's writes fail.
  if (options.stderrReaderGone) {
    // Nothing reaches result.err: the reader is closed before the child starts.
    ::close(err[0]);
    err[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  size_t filler = 0;  // bytes in standard error's pipe before the program's
  // Filling stops when the pipe refuses more; O_NONBLOCK is on the open file description, so the
  // child's standard error, a dup2 of it, is non-blocking too.
  if (options.stderrFullAtStart || options.stderrFullThroughout) {
    ::fcntl(err[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, '.');
    for (ssize_t n; (n = ::write(err[1], block.data(), block.size())) > 0;) {
      filler += static_cast<size_t>(n);
    }
  }
  // Asked before fork so the one-time probe happens in the parent, not in every child.
  const bool hide = librariesToHide();
  pid_t pid = ::fork();
  if (pid < 0) die("fork");
  // A new session leaves the child with no controlling terminal.
  if (pid == 0) {
    ::setsid();
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    execChild(argv, options, hide);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's copy of the read end is already closed, so a child that exits unread makes this
  // write fail with EPIPE.
  writeInput(in[1], options.input);
  ::close(in[1]);
  // The hook gets the pid while the child runs, before any output is read.
  if (options.whileRunning) options.whileRunning(pid);
  // The child meets a full pipe for a second before drain starts emptying it.
  if (options.stderrFullAtStart) ::sleep(1);
  RunResult result;
  // Standard error is never read; its reader closes only after drain, so the pipe stays full yet
  // never readerless while output is collected.
  if (options.stderrFullThroughout) {
    drain({{out[0], &result.out}}, pid, options.timeoutMs);
    ::close(err[0]);
    reap(pid, result);
    return result;
  }
  drain({{out[0], &result.out}, {err[0], &result.err}}, pid, options.timeoutMs);
  reap(pid, result);
  // Removes the filler from the front; e.g. 65536 filler bytes erase the first 65536, leaving only
  // the program's output.
  result.err.erase(0, filler);
  return result;
}

RunResult runInTerminal(const std::vector<std::string>& argv, const RunOptions& options,
                        const std::vector<Typing>& script, TerminalUse use) {
  // O_NOCTTY keeps the test process from taking this terminal as its own controlling one.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) die("posix_openpt");
  const std::string slaveName = ::ptsname(master);

  // Echo and output processing off before anything is typed, so what we read
  // back is exactly what the program wrote.
  int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) die("open " + slaveName);
  termios modes{};
  ::tcgetattr(slave, &modes);
  if (!options.echo) modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  // Without OPOST, "\n" is not turned into "\r\n" on the way back.
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(slave, TCSANOW, &modes);

  size_t step = 0;
  // Steps with no after text are typed before the program starts and wait in the terminal's input
  // queue.
  for (; step < script.size() && script[step].after.empty(); ++step) {
    writeAll(master, script[step].typed);
  }

  // Another terminal for standard input, with options.input typed at it.
  int otherMaster = -1;
  std::string otherSlave;
  // Standard input then comes from a second terminal, with options.input already typed into it.
  if (use == TerminalUse::controllingOtherTerminalInput) {
    otherMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (otherMaster < 0 || ::grantpt(otherMaster) != 0 || ::unlockpt(otherMaster) != 0) {
      die("posix_openpt");
    }
    otherSlave = ::ptsname(otherMaster);
    writeAll(otherMaster, options.input);
  }

  int in[2], out[2];
  makePipe(in);
  makePipe(out);
  const bool hide = librariesToHide();
  pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::setsid();
    // The first terminal a session leader opens becomes its controlling one,
    // unless it says otherwise.
    const bool controlling = use != TerminalUse::inputOnly;
    // For inputOnly, O_NOCTTY keeps the terminal from becoming controlling; otherwise TIOCSCTTY
    // makes it so explicitly.
    int tty = ::open(slaveName.c_str(), controlling ? O_RDWR : O_RDWR | O_NOCTTY);
    // Exit 125 when the terminal cannot be opened.
    if (tty < 0) _exit(125);
    if (controlling) ::ioctl(tty, TIOCSCTTY, 0);
    // Piped use reads in[0], the other-terminal use its second terminal, the rest the terminal
    // itself.
    int input = use == TerminalUse::controllingPiped ? in[0] : tty;
    if (use == TerminalUse::controllingOtherTerminalInput) {
      input = ::open(otherSlave.c_str(), O_RDWR | O_NOCTTY);
      if (input < 0) _exit(125);
    }
    ::dup2(input, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(tty, STDERR_FILENO);
    ::close(tty);
    execChild(argv, options, hide);
  }
  ::close(slave);
  ::close(in[0]);
  ::close(out[1]);
  // Only a piped standard input reads it.
  if (use == TerminalUse::controllingPiped) writeInput(in[1], options.input);
  ::close(in[1]);

  RunResult result;
  size_t searchFrom = 0;
  // Run after each read: types each due step whose after text appears past the end of the previous
  // match, stopping at the first not yet seen. Example: "Password:" found at 10 sets searchFrom to
  // 19, so a second prompt needs a second "Password:".
  auto typeWhatIsDue = [&] {
    for (; step < script.size(); ++step) {
      size_t found = result.err.find(script[step].after, searchFrom);
      if (found == std::string::npos) return;
      searchFrom = found + script[step].after.size();
      writeAll(master, script[step].typed);
    }
  };
  // drain closes the master when the terminal's other side is all closed;
  // this one stays to read the terminal's modes after that.
  int modesFd = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
  std::function<void()> typeAgain;
  if (!options.typedOverAndOver.empty()) {
    // Called on every tick without new output, typing the same text each time.
    typeAgain = [&] { writeAll(modesFd, options.typedOverAndOver); };
  }
  drain({{master, &result.err}, {out[0], &result.out}}, pid, options.timeoutMs, typeWhatIsDue,
        typeAgain);
  reap(pid, result);
  if (otherMaster >= 0) ::close(otherMaster);
  // localModes is the terminal's local flags as the program left them, set only if tcgetattr
  // succeeds.
  if (::tcgetattr(modesFd, &modes) == 0) result.localModes = modes.c_lflag;
  ::close(modesFd);
  return result;
}

namespace {

// Where a Sandbox is made (see Sandbox): "" for TempDir's default.
std::string_view sandboxBase() { return ::geteuid() == 0 && ::access("/", W_OK) == 0 ? "/" : ""; }

}  // namespace

// The root is directly under / when running as root with / writable, else in the default temporary
// place; mkdir errors are ignored, and pkg-config is always a logged tool.
Sandbox::Sandbox(std::string_view homeName)
    : root(sandboxBase()), home(root / homeName), tools(root / "tools"), log(root / "tools.log") {
  ::mkdir(home.c_str(), 0755);
  ::mkdir(tools.c_str(), 0755);
  addTool("pkg-config");
}

// The environment holds only HOME and the given PATH.
std::vector<std::string> Sandbox::env(const std::string& path) const {
  return {"HOME=" + home, "PATH=" + path};
}

// Each tool first appends its name and arguments to log; e.g. "pkg-config --exists x" logs that
// line, then body runs.
void Sandbox::addTool(const std::string& name, std::string_view body) const {
  writeScript(tools + "/" + name,
              "echo \"" + name + " $*\" >> '" + log + "'\n" + std::string(body));
}

bool inMarkedContainer() { return exists("/run/.toolboxenv") || exists("/run/.containerenv"); }

// With binOnPath false the text names the full installed path and adds the note about box.home's
// .local/bin.
std::string installSuccessText(const Sandbox& box, bool binOnPath, bool inMenu, bool inContainer) {
  const std::string installed = box.installed();
  std::string text = "Installed zunk to " + installed + "\n";
  if (binOnPath) {
    text += "Run `zunk` to get started.\n";
  } else {
    text += "Run `" + installed + "` to get started.\n\nNote: " + box.home +
            "/.local/bin is not in your PATH.\n"
            "  Add this to your shell profile (~/.bashrc, ~/.zshrc, etc.):\n"
            "    export PATH=\"$HOME/.local/bin:$PATH\"\n";
  }
  if (inMenu) text += "You can also launch zunk from your app menu.\n";
  if (inMenu && inContainer) {
    text +=
        "The app menu starts zunk outside this container, so WebKitGTK 4.1 and GTK 3 must be on "
        "the host too.\n";
  }
  return text;
}

// The first match in libDirs order, then requiredDeps order; "" when none.
std::string realLibraryFound() {
  for (std::string_view dir : libDirs) {
    for (const Dep& d : requiredDeps) {
      std::vector<std::string> found = filesStartingWith(std::string(dir), d.soName);
      if (!found.empty()) return std::string(dir) + "/" + found.front();
    }
  }
  return "";
}

std::string whyLibrariesShow() {
  const std::string found = realLibraryFound();
  // "" when no real library is present or it can be hidden; otherwise a reason, shaped by whether
  // we are root.
  if (found.empty() || librariesToHide()) return "";
  if (::geteuid() != 0) {
    return "this machine has " + found + ", which only root can hide from the installer";
  }
  return "this machine has " + found +
         ", and no private mount namespace with overlays to hide it from the installer";
}

std::string whyHostsOwnManagerShows(std::string_view searchPath) {
  auto onSearchPath = [&](std::string_view name) -> std::string {
    // Splits on ':' and skips entries not starting with '/', empty ones included; e.g.
    // "/bin::bin:/usr/bin" checks only /bin and /usr/bin. find's npos becomes the size, and start
    // then passes the end.
    for (size_t start = 0; start < searchPath.size();) {
      const size_t end = std::min(searchPath.find(':', start), searchPath.size());
      const std::string_view dir = searchPath.substr(start, end - start);
      const std::string path = std::string(dir) + "/" + std::string(name);
      if (dir.starts_with('/') && exists(path)) return path;
      start = end + 1;
    }
    return "";
  };
  if (exists("/run/ostree-booted")) {
    if (std::string found = onSearchPath("rpm-ostree"); !found.empty()) {
      return "this host boots an ostree image and has " + found +
             ", which the installer would offer";
    }
  }
  struct statvfs root{};
  // A read-only root tries the search path first, then the fixed /usr/sbin location.
  if (::statvfs("/", &root) == 0 && (root.f_flag & ST_RDONLY) != 0) {
    std::string found = onSearchPath("transactional-update");
    if (found.empty() && exists("/usr/sbin/transactional-update")) {
      found = "/usr/sbin/transactional-update";
    }
    if (!found.empty()) {
      return "this host's root is read-only and it has " + found +
             ", which the installer would offer";
    }
  }
  return "";
}

bool noPrivateMountNamespace(const RunResult& r) {
  return r.exitCode == 125 || (r.exitCode != 0 && r.err.starts_with("unshare: "));
}

std::string copyOfInstaller(const std::string& dir, std::string_view variant) {
  const std::string copy = dir + "/zunk-bootstrap";
  writeFile(copy, readFile(installerPath(variant)), 0755);
  return copy;
}

std::string asOrdinaryUser(const std::string& dir, RunOptions& options, std::string_view variant) {
  // Not root: the build tree's installer as is. As root: a copy in dir owned by kNobody, with
  // options changed to run it as kNobody.
  if (::geteuid() != 0) return installerPath(variant);
  // Where nobody can reach it, whoever may enter the build tree.
  const std::string copy = copyOfInstaller(dir, variant);
  changeOwner(dir, kNobody);
  options.asUser = kNobody;
  return copy;
}

std::string waitForContent(const std::string& path, std::string_view expected) {
  std::string content;
  // Up to 100 tries 50 ms apart, about five seconds; the last content read is returned either way,
  // for the caller to compare.
  for (int attempt = 0; attempt < 100; ++attempt) {
    content = readFile(path);
    if (content == expected) break;
    ::usleep(50 * 1000);
  }
  return content;
}

std::string withDynamicSegmentPastItsEnd(std::string elf) {
  Elf64_Ehdr h;
  std::memcpy(&h, elf.data(), sizeof h);
  // Reads the headers as 64-bit ELF; each PT_DYNAMIC header gets p_offset equal to the file size,
  // e.g. 10000 for a 10000-byte file.
  for (size_t i = 0; i < h.e_phnum; ++i) {
    Elf64_Phdr ph;
    const size_t at = h.e_phoff + i * sizeof ph;
    std::memcpy(&ph, elf.data() + at, sizeof ph);
    if (ph.p_type != PT_DYNAMIC) continue;
    ph.p_offset = elf.size();
    std::memcpy(elf.data() + at, &ph, sizeof ph);
  }
  return elf;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives "", like an empty one.
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) die("open " + path);
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    die("write " + path);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

void writeScript(const std::string& path, std::string_view body) {
  writeFile(path, "#!/bin/sh\n" + std::string(body), 0755);
}

bool exists(const std::string& path) {
  struct stat st{};
  // lstat: a dangling symlink counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void changeOwner(const std::string& path, uid_t user) {
  // nftw takes a plain function pointer, so the lambda cannot capture and reads the owner from
  // this static; a nonzero return stops the walk and die throws.
  static uid_t owner;
  owner = user;
  int walked = ::nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int, FTW*) {
        return ::lchown(entry, owner, owner) == 0 ? 0 : 1;
      },
      16, FTW_PHYS);
  if (walked != 0) die("chown " + path);
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  // stat follows links; 0 when it fails.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void waitForFileStartingWith(const std::string& dir, std::string_view prefix) {
  // Up to 1000 tries 5 ms apart, about five seconds; a timeout returns silently.
  for (int i = 0; i < 1000 && filesStartingWith(dir, prefix).empty(); ++i) ::usleep(5 * 1000);
}

std::vector<std::string> filesStartingWith(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    // Names come in readdir's order; an empty prefix also matches "." and "..".
    if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace zunk::testing
