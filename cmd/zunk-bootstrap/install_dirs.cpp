#include "install_dirs.h"

#include "dir_walk.h"
#include "paths.h"

namespace zunk {
namespace {

constexpr std::string_view kHomeContext = "find home directory";
constexpr std::string_view kDataContext = "find data directory";
constexpr std::string_view kConfigContext = "find configuration directory";

Result<std::string> findHomeDir(std::string_view home) {
  if (home.empty()) return wrap(kHomeContext, Error{"$HOME is not defined"});
  if (home.front() != '/') {
    return wrap(kHomeContext, Error{"$HOME is not an absolute path: " + std::string(home)});
  }
  return cleanPath(home);
}

std::string findDataDir(std::string_view dataHome, const std::string& home) {
  if (dataHome.starts_with('/')) return cleanPath(dataHome);
  return joinPath({home, kDefaultDataDir});
}

// As given: the walk takes a ".." after a link as the kernel does, and so
// as xdg-mime and the desktop that reads mimeapps.list do.
Result<std::string> findConfigDir(std::string_view configHome, const std::string& home) {
  if (configHome.empty()) return joinPath({home, ".config"});
  if (configHome.front() != '/') {
    return fail("$XDG_CONFIG_HOME is not an absolute path: " + std::string(configHome));
  }
  return std::string(configHome);
}

// The program's path is shown, run from the shell and named in the menu
// entry, all of which hand it to the system whole.
Result<> programPathFits(const std::string& home) {
  const std::string program = joinPath({home, kBinDir, "zunk"});
  if (auto fits = fitsPathMax(program, "the program's path there, $HOME/.local/bin/zunk,"); !fits) {
    return wrap(kHomeContext, wrap("$HOME is too long", fits.error()).error());
  }
  return {};
}

bool hasDotDot(std::string_view path) {
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

Result<> noDotDot(std::string_view context, std::string_view variable, std::string_view value,
                  std::string_view what) {
  if (!hasDotDot(value)) return {};
  return wrap(context, Error{std::string(variable) + " has a '..' element: " + std::string(value) +
                             "; give the " + std::string(what) + " without it"});
}

// Root's refusal of "..", whose meaning depends on the link before it.
Result<> noDotDotAsRoot(const Environment& env, const InstallDirs& dirs) {
  if (auto ok = noDotDot(kHomeContext, "$HOME", env.home, "home directory"); !ok) return ok;
  if (env.dataHome.starts_with('/')) {
    if (auto ok = noDotDot(kDataContext, "$XDG_DATA_HOME", env.dataHome, "data directory"); !ok) {
      return ok;
    }
  }
  if (!dirs.configDir) return {};
  return noDotDot(kConfigContext, "$XDG_CONFIG_HOME", env.configHome, "configuration directory");
}

// The check before the dialogue: the directories we will write in, each as
// one walk from "/".
Result<> checkWhereWeWrite(const InstallDirs& dirs) {
  if (auto ok = checkWalk(joinPath({dirs.home, kBinDir}), dirs.asRoot); !ok) {
    return wrap(kHomeContext, ok.error());
  }
  for (const std::string& dir : {joinPath({dirs.dataDir, kApplicationsDir}),
                                 joinPath({dirs.dataDir, kIconThemeDir, kIconSizeDir})}) {
    if (auto ok = checkWalk(dir, dirs.asRoot); !ok) return wrap(kDataContext, ok.error());
  }
  if (!dirs.configDir) return {};  // nothing is written there
  if (auto ok = checkWalk(*dirs.configDir, dirs.asRoot); !ok) {
    return wrap(kConfigContext, ok.error());
  }
  return {};
}

}  // namespace

Result<InstallDirs> findInstallDirs(const Environment& env, bool asRoot) {
  Result<std::string> home = findHomeDir(env.home);
  if (!home) return std::unexpected(home.error());
  if (auto fits = programPathFits(*home); !fits) return std::unexpected(fits.error());
  InstallDirs dirs{*home, findDataDir(env.dataHome, *home), findConfigDir(env.configHome, *home),
                   asRoot};
  if (dirs.asRoot) {
    if (auto safe = noDotDotAsRoot(env, dirs); !safe) return std::unexpected(safe.error());
  }
  if (auto safe = checkWhereWeWrite(dirs); !safe) return std::unexpected(safe.error());
  return dirs;
}

}  // namespace zunk
