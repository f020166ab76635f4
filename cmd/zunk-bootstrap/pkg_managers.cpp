#include "pkg_managers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"
#include "terminal.h"

namespace zunk {
namespace {

bool shows(HostSign sign, const HostFacts& host) {
  switch (sign) {
    case HostSign::none: return true;
    case HostSign::ostreeBooted: return host.ostreeBooted;
    case HostSign::rootReadOnly: return host.rootReadOnly;
  }
  return false;
}

std::optional<FoundManager> locate(const PackageManager& pm, std::string_view searchPath) {
  Result<std::string> path = lookPath(pm.executable, searchPath);
  if (!path && !pm.alsoAt.empty()) path = lookPath(pm.alsoAt, searchPath);
  if (!path) return std::nullopt;
  return FoundManager{pm, pm.alsoAt.empty() ? std::string(pm.executable) : *path};
}

constexpr bool hasTheForm(std::span<const std::string_view> cmd, std::string_view executable) {
  return cmd.size() >= 2 && cmd[0] == "sudo" && cmd[1] == executable;
}

constexpr bool commandsHaveTheForm(std::span<const PackageManager> rows) {
  for (const PackageManager& pm : rows) {
    if (!hasTheForm(pm.installCmd, pm.executable)) return false;
    if (!pm.nextBootCmd.empty() && !hasTheForm(pm.nextBootCmd, pm.executable)) return false;
  }
  return true;
}

// commandLine takes a command's first two words for sudo and the executable.
static_assert(commandsHaveTheForm(pkgManagers) && commandsHaveTheForm(imageManagers));

// cmd as installCmd has it, run by program, for the packages. Root needs no
// sudo, and a container or a minimal system often has none.
std::vector<std::string> commandLine(std::span<const std::string_view> cmd,
                                     std::string_view program,
                                     const std::vector<std::string>& packages, bool asRoot) {
  std::vector<std::string> argv;
  if (!asRoot) argv.emplace_back(cmd[0]);
  argv.emplace_back(program);
  argv.insert(argv.end(), cmd.begin() + 2, cmd.end());
  argv.insert(argv.end(), packages.begin(), packages.end());
  return argv;
}

// Whether a failed install command failed as the manager's own refusal may:
// it exited with a failure status. One ended by a signal was stopped by
// someone (a Ctrl-C). Through sudo, the status may be sudo's own, for a
// password not given or given wrongly three times; "sudo -n -v" asks for
// nothing and succeeds only when sudo would now run a command without
// asking, as it does after letting the user in. So nobody who declined is
// asked again.
bool mayTryAgain(int waitStatus, bool throughSudo, std::string_view searchPath) {
  if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) == 0) return false;
  return !throughSudo || runTool({"sudo", "-n", "-v"}, {}, searchPath).has_value();
}

}  // namespace

std::optional<std::string_view> packageFor(const PackageManager& pm, std::string_view pkgConfig) {
  for (const PackageName& p : pm.packages) {
    if (p.pkgConfig == pkgConfig) return p.package;
  }
  return std::nullopt;
}

std::optional<FoundManager> detectPkgManager(std::string_view searchPath, const HostFacts& host,
                                             std::span<const PackageManager> imageBased) {
  for (const PackageManager& pm : imageBased) {
    if (!shows(pm.onlyWhen, host)) continue;
    if (std::optional<FoundManager> found = locate(pm, searchPath)) return found;
  }
  for (const PackageManager& pm : pkgManagers) {
    if (std::optional<FoundManager> found = locate(pm, searchPath)) return found;
  }
  return std::nullopt;
}

Result<Usable> installDeps(const FoundManager& found, std::span<const Dep> missing,
                           std::string_view searchPath) {
  const PackageManager& pm = found.manager;
  std::vector<std::string> packages;
  for (const Dep& d : missing) {
    std::optional<std::string_view> package = packageFor(pm, d.pkgConfig);
    if (!package) {
      return fail("no known package for " + std::string(d.label) + " on " + std::string(pm.name));
    }
    packages.emplace_back(*package);
  }
  Result<TerminalInput> terminal = openTerminalInput();
  if (!terminal) return wrap("open terminal input", terminal.error());
  // The terminal, if we opened it, is closed when it goes out of scope, after
  // the commands have ended.
  const ChildStreams streams{terminal->fd(), STDOUT_FILENO, STDERR_FILENO};
  // uid 0 needs no sudo; in a user namespace (unshare -r) sudo could not
  // work at all, so the manager is run as it is there too.
  const bool asRoot = ::geteuid() == 0;
  Usable usable = pm.atNextBoot ? Usable::afterRestart : Usable::now;
  Result<Interactive> ended = runInteractiveTool(
      commandLine(pm.installCmd, found.program, packages, asRoot), streams, searchPath);
  // A Ctrl-C meanwhile is the user's answer: whatever became of the command,
  // nothing more is run.
  if (ended && !ended->interrupted && !pm.nextBootCmd.empty() &&
      mayTryAgain(ended->waitStatus, !asRoot, searchPath)) {
    usable = Usable::afterRestart;
    ended = runInteractiveTool(commandLine(pm.nextBootCmd, found.program, packages, asRoot),
                               streams, searchPath);
  }
  if (!ended) return std::unexpected(ended.error());
  if (auto exited = exitResult(ended->waitStatus); !exited) {
    return std::unexpected(exited.error());
  }
  return usable;
}

}  // namespace zunk
