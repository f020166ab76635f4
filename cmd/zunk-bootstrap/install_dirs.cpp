#include "install_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "files.h"
#include "paths.h"

namespace zunk {
namespace {

constexpr std::string_view kHomeContext = "find home directory";
constexpr std::string_view kConfigContext = "find configuration directory";

enum class Found { directory, nothing, somethingElse };

// Opens path as the kernel resolves it, links and all.
Found openDirectoryAt(const std::string& path, struct stat& st) {
  Fd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) return ::fstat(fd.get(), &st) == 0 ? Found::directory : Found::somethingElse;
  return errno == ENOENT ? Found::nothing : Found::somethingElse;
}

// Why root must not write in dir, or nothing when it may.
Result<> onlyRootHasAHand(const std::string& dir, const struct stat& st) {
  if (st.st_uid != 0) {
    // A static program cannot look the name up reliably: the number tells.
    return fail(dir + " belongs to uid " + std::to_string(st.st_uid) +
                "; run zunk-bootstrap as that user, without sudo");
  }
  const char* who = (st.st_mode & S_IWOTH) != 0   ? "others"
                    : (st.st_mode & S_IWGRP) != 0 ? "its group"
                                                  : nullptr;
  if (who != nullptr) {
    return fail(dir + " can be written by " + who +
                "; run zunk-bootstrap as the user it is for, without sudo");
  }
  return {};
}

// Checks start and each directory below it on the way to every path of
// below that exists. Where start itself does not exist yet, the directory
// it will be made in is checked instead.
Result<> checkTree(const std::string& start, std::span<const std::string_view> below) {
  struct stat st{};
  switch (openDirectoryAt(start, st)) {
    case Found::directory: break;
    case Found::somethingElse: return {};  // making anything there fails later
    case Found::nothing:
      for (std::string up = dirName(start);; up = dirName(up)) {
        if (openDirectoryAt(up, st) == Found::directory) return onlyRootHasAHand(up, st);
        if (up == "/") return {};
      }
  }
  if (auto ok = onlyRootHasAHand(start, st); !ok) return ok;
  for (std::string_view path : below) {
    std::string dir = start;
    for (size_t pos = 0; pos < path.size();) {
      size_t end = path.find('/', pos);
      if (end == std::string_view::npos) end = path.size();
      dir = joinPath({dir, path.substr(pos, end - pos)});
      pos = end + 1;
      if (openDirectoryAt(dir, st) != Found::directory) break;
      if (auto ok = onlyRootHasAHand(dir, st); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

Result<std::string> findHomeDir(std::string_view home) {
  if (home.empty()) return wrap(kHomeContext, Error{"$HOME is not defined"});
  if (home.front() != '/') {
    return wrap(kHomeContext, Error{"$HOME is not an absolute path: " + std::string(home)});
  }
  return std::string(home);
}

Result<std::string> findConfigDir(std::string_view configHome, const std::string& home) {
  if (configHome.empty()) return joinPath({home, ".config"});
  if (configHome.front() != '/') {
    return fail("$XDG_CONFIG_HOME is not an absolute path: " + std::string(configHome));
  }
  return cleanPath(configHome);
}

Result<> checkOnlyRootHasAHand(const std::string& home, const Result<std::string>& configDir) {
  if (::geteuid() != 0) return {};
  if (auto ok = checkTree(cleanPath(home), kWrittenDirs); !ok) {
    return wrap(kHomeContext, ok.error());
  }
  if (!configDir) return {};  // nothing is written there
  if (auto ok = checkTree(*configDir, {}); !ok) return wrap(kConfigContext, ok.error());
  return {};
}

}  // namespace zunk
