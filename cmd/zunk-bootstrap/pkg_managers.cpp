#include "pkg_managers.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"
#include "terminal.h"

namespace zunk {

std::optional<std::string_view> packageFor(const PackageManager& pm, std::string_view pkgConfig) {
  for (const PackageName& p : pm.packages) {
    if (p.pkgConfig == pkgConfig) return p.package;
  }
  return std::nullopt;
}

std::optional<PackageManager> detectPkgManager(std::string_view searchPath) {
  for (const PackageManager& pm : pkgManagers) {
    if (lookPath(pm.executable, searchPath)) return pm;
  }
  return std::nullopt;
}

Result<> installDeps(const PackageManager& pm, std::span<const Dep> missing,
                     std::string_view searchPath) {
  // Root needs no sudo, and a container or a minimal system often has none.
  const size_t skipped = ::geteuid() == 0 ? 1 : 0;
  std::vector<std::string> argv(pm.installCmd.begin() + skipped, pm.installCmd.end());
  for (const Dep& d : missing) {
    std::optional<std::string_view> package = packageFor(pm, d.pkgConfig);
    if (!package) {
      return fail("no known package for " + std::string(d.label) + " on " + std::string(pm.name));
    }
    argv.emplace_back(*package);
  }
  Result<TerminalInput> terminal = openTerminalInput();
  if (!terminal) return wrap("open terminal input", terminal.error());
  // The terminal, if we opened it, is closed when it goes out of scope, after
  // the command has ended.
  Result<int> ended = runInteractiveTool(
      argv, ChildStreams{terminal->fd(), STDOUT_FILENO, STDERR_FILENO}, searchPath);
  if (!ended) return std::unexpected(ended.error());
  return exitResult(*ended);
}

}  // namespace zunk
