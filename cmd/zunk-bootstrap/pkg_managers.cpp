#include "pkg_managers.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"
#include "terminal.h"

namespace zunk {

std::optional<std::string_view> packageFor(const pkgManager& pm, std::string_view pkgConfig) {
  for (const packageName& p : pm.Packages) {
    if (p.PkgConfig == pkgConfig) return p.Package;
  }
  return std::nullopt;
}

std::optional<pkgManager> detectPkgManager(std::string_view searchPath) {
  for (const pkgManager& pm : pkgManagers) {
    if (lookPath(pm.Executable, searchPath)) return pm;
  }
  return std::nullopt;
}

Result<> installDeps(const pkgManager& pm, std::span<const dep> missing,
                     std::string_view searchPath) {
  std::vector<std::string> argv(pm.InstallCmd.begin(), pm.InstallCmd.end());
  for (const dep& d : missing) {
    std::optional<std::string_view> package = packageFor(pm, d.PkgConfig);
    if (!package) {
      return fail("no known package for " + std::string(d.Label) + " on " + std::string(pm.Name));
    }
    argv.emplace_back(*package);
  }
  Result<terminalInput> terminal = openTerminalInput();
  if (!terminal) return wrap("open terminal input", terminal.error());
  // The terminal, if we opened it, is closed when it goes out of scope, after
  // the command has ended.
  return runInteractiveTool(argv, ChildStreams{terminal->fd, STDOUT_FILENO, STDERR_FILENO},
                            searchPath);
}

}  // namespace zunk
