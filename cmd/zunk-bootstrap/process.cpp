#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "env.h"
#include "files.h"
#include "paths.h"

extern char** environ;

namespace zunk {
namespace {

// A regular file that the kernel will let us execute: asked of the kernel, so
// that owner, group, access lists and noexec mounts count as they will at the
// start, not the mode bits alone.
bool isExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::unexpected<Error> notFound(std::string_view name) {
  return fail("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
}

// A started child; destroying it waits for it, so none is left behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) (void)wait();
  }

  // How it ended, as waitpid gives it.
  Result<int> wait() {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    pid_ = -1;
    if (got < 0) {
      const int err = errno;
      return sysFail("wait", "", err);
    }
    return status;
  }

 private:
  pid_t pid_;
};

// posix_spawn's file actions, released on every path.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  // Makes target a copy of fd in the child, or of the null device.
  int attach(int target, int fd) {
    if (!ok_) return ENOMEM;
    if (fd == kNullDevice) {
      return ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                                target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    return ::posix_spawn_file_actions_adddup2(&actions_, fd, target);
  }
  // Closes every descriptor from 3 up in the child, after the streams are
  // attached: what whoever started us left open without close-on-exec is
  // not ours to hand on.
  int closeTheRest() {
    if (!ok_) return ENOMEM;
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// posix_spawn's attributes: no signal blocked, and the signals in toDefault
// back to their default handling. The rest the child inherits as exec leaves
// them: what we catch goes back to its default, what we ignore stays
// ignored, so a signal ignored by whoever started us (nohup) stays ignored.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(sigset_t toDefault) {
    ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    if (!ok_) return;
    sigset_t none;
    ::sigemptyset(&none);
    // The C library ignores its own two signals (32 and 33) in the child
    // while it sets it up, and they would stay ignored through exec; they
    // go back to their default, which is what we inherited. sigaddset
    // refuses them, so their bits are set here.
    for (int sig : {32, 33}) {
      constexpr int kBits = 8 * sizeof toDefault.__val[0];
      toDefault.__val[(sig - 1) / kBits] |= 1UL << ((sig - 1) % kBits);
    }
    err_ = ::posix_spawnattr_setsigdefault(&attributes_, &toDefault);
    if (err_ == 0) err_ = ::posix_spawnattr_setsigmask(&attributes_, &none);
    if (err_ == 0) {
      err_ = ::posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
  }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  int error() const { return ok_ ? err_ : ENOMEM; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
  int err_ = 0;
};

// Set by TerminalSignalsHeld's handler.
volatile sig_atomic_t terminalSignalArrived = 0;

// Keeps SIGINT and SIGQUIT from ending us for its lifetime, then puts back
// what was there, a handler of ours included. One we had ignored (as
// whoever started us may have) stays ignored; otherwise a handler that only
// notes the signal takes it, so that we know whether the user pressed
// Ctrl-C or Ctrl-\ meanwhile (a signal we ignore leaves no trace).
class TerminalSignalsHeld {
 public:
  TerminalSignalsHeld() {
    terminalSignalArrived = 0;
    ::sigaction(SIGINT, nullptr, &previousInt_);
    ::sigaction(SIGQUIT, nullptr, &previousQuit_);
    struct sigaction note{};
    note.sa_handler = [](int) { terminalSignalArrived = 1; };
    note.sa_flags = SA_RESTART;
    ::sigemptyset(&note.sa_mask);
    if (previousInt_.sa_handler != SIG_IGN) ::sigaction(SIGINT, &note, nullptr);
    if (previousQuit_.sa_handler != SIG_IGN) ::sigaction(SIGQUIT, &note, nullptr);
  }
  ~TerminalSignalsHeld() {
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGQUIT, &previousQuit_, nullptr);
  }
  TerminalSignalsHeld(const TerminalSignalsHeld&) = delete;
  TerminalSignalsHeld& operator=(const TerminalSignalsHeld&) = delete;

  // The ones we hold only for now: a child gets them back at their default.
  sigset_t heldForNow() const {
    sigset_t set;
    ::sigemptyset(&set);
    if (previousInt_.sa_handler != SIG_IGN) ::sigaddset(&set, SIGINT);
    if (previousQuit_.sa_handler != SIG_IGN) ::sigaddset(&set, SIGQUIT);
    return set;
  }
  bool arrived() const { return terminalSignalArrived != 0; }

 private:
  struct sigaction previousInt_{};
  struct sigaction previousQuit_{};
};

// The environment we were started with, with the variables of setEnv
// ("NAME=value") set to their values, and PATH to pathVariable ("PATH=" and
// the search path we looked the child up in): a child's own lookups (a
// shell script's commands) search where ours did, so as root they find
// nothing that another user could have put on the PATH we inherited.
std::vector<char*> childEnvironment(const std::vector<std::string>& setEnv,
                                    const std::string& pathVariable) {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view var(*entry);
    const size_t equals = var.find('=');
    const auto sets = [&](std::string_view set) {
      return set.starts_with(var.substr(0, equals + 1));
    };
    const bool replaced = equals != std::string_view::npos &&
                          (sets(pathVariable) || std::ranges::any_of(setEnv, sets));
    if (!replaced) env.push_back(*entry);
  }
  for (const std::string& set : setEnv) env.push_back(const_cast<char*>(set.c_str()));
  env.push_back(const_cast<char*>(pathVariable.c_str()));
  env.push_back(nullptr);
  return env;
}

Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& argv,
                    const ChildStreams& streams, const sigset_t& toDefault,
                    std::string_view searchPath, const std::vector<std::string>& setEnv = {}) {
  SpawnAttributes attributes(toDefault);
  if (int err = attributes.error(); err != 0) return sysFail("start", cleanPath(path), err);
  FileActions actions;
  for (auto [target, fd] :
       {std::pair{STDIN_FILENO, streams.in}, std::pair{STDOUT_FILENO, streams.out},
        std::pair{STDERR_FILENO, streams.err}}) {
    if (int err = actions.attach(target, fd); err != 0) {
      return sysFail("start", cleanPath(path), err);
    }
  }
  if (int err = actions.closeTheRest(); err != 0) return sysFail("start", cleanPath(path), err);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string pathVariable = "PATH=" + std::string(searchPath);
  std::vector<char*> env = childEnvironment(setEnv, pathVariable);
  pid_t pid = -1;
  // The child gets its three streams and nothing else.
  if (int err = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), args.data(),
                              env.data());
      err != 0) {
    return sysFail("start", cleanPath(path), err);
  }
  return pid;
}

sigset_t noSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  return set;
}

Result<int> run(const std::vector<std::string>& argv, const ChildStreams& streams,
                std::string_view searchPath, const sigset_t& toDefault,
                const std::vector<std::string>& setEnv = {}) {
  if (argv.empty()) return fail("exec: no command");
  Result<std::string> path = lookPath(argv[0], searchPath);
  if (!path) return std::unexpected(path.error());
  Result<pid_t> pid = spawn(*path, argv, streams, toDefault, searchPath, setEnv);
  if (!pid) return std::unexpected(pid.error());
  return Child(*pid).wait();
}

}  // namespace

Result<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (isExecutableFile(path)) return path;
    return fail("exec: \"" + path + "\": not an executable file");
  }
  for (std::string_view dir : searchPathEntries(searchPath)) {
    if (dir.empty() || dir.front() != '/') continue;
    // As written, as the shell looks: the kernel takes "link/.." through the
    // link, so cleaning the entry could lead to another program.
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return notFound(name);
}

Result<> exitResult(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    if (WEXITSTATUS(waitStatus) == 0) return {};
    return fail("exit status " + std::to_string(WEXITSTATUS(waitStatus)));
  }
  std::string text = "signal: ";
  const char* name = ::strsignal(WTERMSIG(waitStatus));
  for (const char* c = name; c != nullptr && *c != '\0'; ++c) {
    text += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  if (WCOREDUMP(waitStatus)) text += " (core dumped)";
  return fail(std::move(text));
}

Result<> runTool(const std::vector<std::string>& argv, const ChildStreams& streams,
                 std::string_view searchPath, const std::vector<std::string>& setEnv) {
  Result<int> ended = run(argv, streams, searchPath, noSignals(), setEnv);
  if (!ended) return std::unexpected(ended.error());
  return exitResult(*ended);
}

Result<Interactive> runInteractiveTool(const std::vector<std::string>& argv,
                                       const ChildStreams& streams, std::string_view searchPath) {
  // From before the start, so that no Ctrl-C can end us once the child runs.
  TerminalSignalsHeld held;
  Result<int> ended = run(argv, streams, searchPath, held.heldForNow());
  if (!ended) return std::unexpected(ended.error());
  return Interactive{*ended, held.arrived()};
}

Result<std::string> runToolCapture(const std::vector<std::string>& argv,
                                   std::string_view searchPath) {
  if (argv.empty()) return fail("exec: no command");
  Result<std::string> path = lookPath(argv[0], searchPath);
  if (!path) return std::unexpected(path.error());

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    const int err = errno;
    return sysFail("pipe", "", err);
  }
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  Result<pid_t> pid = spawn(*path, argv, ChildStreams{kNullDevice, writeEnd.get(), kNullDevice},
                            noSignals(), searchPath);
  if (!pid) return std::unexpected(pid.error());
  Child child(*pid);
  writeEnd = Fd();  // ours must close, or the read below never sees the end

  std::string output;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      readEnd = Fd();  // a child blocked on a full pipe can then end
      return sysFail("read", "output of " + argv[0], err);
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > kMaxCapturedOutput - output.size()) {
      // Ours closed first: the child's next write then fails instead of
      // waiting for room, so the wait for it (as child goes) cannot hang.
      readEnd = Fd();
      return fail("read output of " + argv[0] + ": more than " +
                  std::to_string(kMaxCapturedOutput) + " bytes");
    }
    output.append(buffer, static_cast<size_t>(n));
  }
  Result<int> ended = child.wait();
  if (!ended) return std::unexpected(ended.error());
  if (auto exited = exitResult(*ended); !exited) return std::unexpected(exited.error());
  return output;
}

}  // namespace zunk
