// zunk-bootstrap: installs the zunk application embedded in this executable.
//
//   zunk-bootstrap                  install for the current user
//   zunk-bootstrap --extract PATH   only write the application to PATH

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
#include "startup.h"

namespace {

int failWith(const zunk::Error& error) {
  zunk::printMessage("error: " + error.text() + "\n");
  return 1;
}

int runExtractionMode(const std::string& target) {
  if (auto extracted = zunk::extractTo(target); !extracted) return failWith(extracted.error());
  return 0;
}

int runInstallMode(const zunk::Environment& env, const zunk::HostFacts& host) {
  std::vector<zunk::Dep> missing = zunk::checkDeps(env.searchPath);
  // Without a usable home, or with one that root must not write in, there is
  // nowhere to install: say so before anyone is asked for a password.
  const zunk::Result<zunk::InstallDirs> dirs = zunk::findInstallDirs(env);
  if (!dirs) return failWith(dirs.error());
  zunk::DepsOutcome deps = zunk::DepsOutcome::present;
  if (!missing.empty()) deps = zunk::handleMissingDeps(missing, env.searchPath, host);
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
  const zunk::DesktopOutcome desktop = zunk::installDesktopEntry(*installed, *dirs, env.searchPath);
  zunk::printDesktopWarnings(desktop);
  zunk::printInstallSuccess(
      *installed, zunk::pathSetupNote(dirs->home, env.searchPath), desktop.inMenu,
      {.restartFirst = deps == zunk::DepsOutcome::afterRestart, .inContainer = host.inContainer});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zunk::settleInheritedState();
  std::span<const char* const> args(argv, static_cast<size_t>(argc));
  if (auto target = zunk::extractionTarget(args)) return runExtractionMode(*target);
  return runInstallMode(zunk::readEnvironment(), zunk::readHostFacts());
}
