// zunk-bootstrap: installs the zunk application embedded in this executable.
//
//   zunk-bootstrap                  install for the current user
//   zunk-bootstrap --extract PATH   only write the application to PATH

#include <unistd.h>

#include <span>

#include "command_line.h"
#include "deps.h"
#include "desktop.h"
#include "dialogue.h"
#include "env.h"
#include "extract.h"
#include "host_facts.h"
#include "install.h"
#include "install_dirs.h"
#include "messages.h"
#include "privilege.h"
#include "search_path.h"
#include "startup.h"

namespace {

int failWith(const zunk::Error& error) {
  zunk::printMessage("error: " + error.text() + "\n");
  return 1;
}

int runExtractionMode(const std::string& target, bool asRoot) {
  if (auto extracted = zunk::extractTo(target, asRoot); !extracted) {
    return failWith(extracted.error());
  }
  return 0;
}

int runInstallMode(const zunk::Environment& env, const zunk::HostFacts& host, bool asRoot) {
  // As root, every program we start, and whatever those start, comes from
  // directories that only root can change, and starts in "/". An ordinary
  // user's PATH and working directory are their own.
  if (asRoot) {
    if (auto left = zunk::leaveWorkingDirectory(); !left) return failWith(left.error());
  }
  const std::string searchPath = asRoot ? zunk::rootSearchPath(env.searchPath) : env.searchPath;
  // Without a usable home, or with one that root must not write in, there is
  // nowhere to install: say so before anyone is asked for a password. Root
  // says so before it runs any program at all; a user's libraries are
  // checked first.
  std::vector<zunk::Dep> missing;
  if (!asRoot) missing = zunk::checkDeps(searchPath);
  const zunk::Result<zunk::InstallDirs> dirs = zunk::findInstallDirs(env, asRoot);
  if (!dirs) return failWith(dirs.error());
  if (asRoot) missing = zunk::checkDeps(searchPath);
  zunk::DepsOutcome deps = zunk::DepsOutcome::present;
  if (!missing.empty()) deps = zunk::handleMissingDeps(missing, searchPath, host);
  // The dialogue has told the user why when it gives up.
  if (deps == zunk::DepsOutcome::stop) return 1;
  // Libraries that arrive with the next boot are not here to be judged.
  if (deps != zunk::DepsOutcome::afterRestart) {
    const auto blockers = zunk::startBlockersHere(dirs->home, env.libraryPath);
    if (!blockers.empty()) {
      zunk::printCannotStart(blockers);
      return 1;
    }
  }

  zunk::Result<std::string> installed = zunk::extractAndInstall(*dirs);
  if (!installed) return failWith(installed.error());
  const zunk::DesktopOutcome desktop = zunk::installDesktopEntry(*installed, *dirs, searchPath);
  zunk::printDesktopWarnings(desktop);
  // The advice is about the PATH the user's shell gives them, as it came.
  zunk::printInstallSuccess(
      *installed, zunk::pathSetupNote(dirs->home, env.searchPath), desktop.inMenu,
      {.restartFirst = deps == zunk::DepsOutcome::afterRestart, .inContainer = host.inContainer});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool asRoot = zunk::runsAsRoot();
  zunk::settleInheritedState(asRoot);
  std::span<const char* const> args(argv, static_cast<size_t>(argc));
  if (auto target = zunk::extractionTarget(args)) return runExtractionMode(*target, asRoot);
  return runInstallMode(zunk::readEnvironment(), zunk::readHostFacts(), asRoot);
}
