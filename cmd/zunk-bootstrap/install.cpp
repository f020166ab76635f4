#include "install.h"

#include "env.h"
#include "extract.h"
#include "files.h"
#include "messages.h"
#include "paths.h"

namespace zunk {
namespace {

std::string binDir(const std::string& home) { return joinPath({home, ".local/bin"}); }

}  // namespace

Result<std::string> findHomeDir() {
  Result<std::string> home = homeDir();
  if (!home) return wrap("find home directory", home.error());
  return home;
}

Result<std::string> extractAndInstall() {
  Result<std::string> home = findHomeDir();
  if (!home) return std::unexpected(home.error());
  const std::string dir = binDir(*home);
  const std::string target = joinPath({dir, "zunk"});
  if (auto made = makeDirs(dir, 0755); !made) return wrap("create " + dir, made.error());
  if (auto extracted = extractTo(target); !extracted) return std::unexpected(extracted.error());
  return target;
}

void printInstallSuccess(const std::string& path) {
  printMessage("Installed zunk to " + path + "\n");
  std::string note = pathSetupNote();
  if (!note.empty()) {
    printMessage("Run `" + path + "` to get started.\n\n");
    printMessage(note);
  } else {
    printMessage("Run `zunk` to get started.\n");
  }
  printMessage("You can also launch zunk from your app menu.\n");
}

std::string pathSetupNote() { return pathSetupNote(homeDir(), searchPathVariable()); }

std::string pathSetupNote(const Result<std::string>& home, std::string_view searchPath) {
  if (!home) return "";
  const std::string dir = binDir(*home);
  // Compared byte for byte: an entry spelled another way (a trailing "/", a
  // "~") earns the note too.
  for (std::string_view entry : searchPathEntries(searchPath)) {
    if (entry == dir) return "";
  }
  return "Note: " + dir +
         " is not in your PATH.\n"
         "  Add this to your shell profile (~/.bashrc, ~/.zshrc, etc.):\n"
         "    export PATH=\"$HOME/.local/bin:$PATH\"\n";
}

}  // namespace zunk
