/*
 * Installs the extracted zunk binary into the bin directory under the home directory and prints
 * what the user sees afterwards. Messages cover start blockers, desktop integration failures,
 * success and a missing PATH entry. extractAndInstall returns the installed path; the print
 * functions only write messages and change nothing.
 */
#include "install.h"

#include "dir_walk.h"
#include "env.h"
#include "extract.h"
#include "install_dirs.h"
#include "messages.h"
#include "paths.h"
#include "start_check.h"

namespace zunk {
namespace {

std::string binDir(const std::string& home) { return joinPath({home, kBinDir}); }

}  // namespace

Result<std::string> extractAndInstall(const InstallDirs& dirs) {
  const std::string dir = binDir(dirs.home);
  const std::string target = joinPath({dir, "zunk"});
  // Creates any missing directories with mode 0755, acting as root when dirs.asRoot is set.
  Result<WalkedDir> bin = walkAndMake(dir, 0755, dirs.asRoot);
  // Adds the directory being created as context to the error.
  if (!bin) return wrap("create " + dir, bin.error());
  // Extracts relative to the opened directory handle, naming the file "zunk", with target as the
  // full path.
  if (auto extracted = extractInto(bin->dir, "zunk", target); !extracted) {
    // The extraction error is passed on without added context.
    return std::unexpected(extracted.error());
  }
  return target;
}

std::vector<std::string> startBlockersHere(const std::string& home,
                                           const std::string& libraryPath) {
  // Uses the bin directory as the origin, so the start check runs against where the binary is
  // installed.
  return startBlockers(appNeeds(), {.origin = binDir(home), .libraryPath = libraryPath});
}

void printCannotStart(const std::vector<std::string>& blockers) {
  std::string list;
  // Joins with "; ": {"a", "b"} becomes "a; b".
  for (const std::string& blocker : blockers) list += (list.empty() ? "" : "; ") + blocker;
  printMessage("error: zunk cannot start on this system: " + list + "\n");
  printMessage(
      "This build of zunk needs a newer system, or those libraries; nothing was installed or "
      "replaced.\n");
}

void printDesktopWarnings(const DesktopOutcome& desktop) {
  // Each desktop failure gets its own warning; none of them stops the install.
  if (desktop.entryFailure) {
    printMessage("warning: could not add zunk to the app menu: " + desktop.entryFailure->text() +
                 "\n");
  }
  if (desktop.iconFailure) {
    printMessage("warning: could not add the zunk icon: " + desktop.iconFailure->text() + "\n");
  }
  if (desktop.handlerFailure) {
    printMessage("warning: could not make zunk the default handler of zunk: links: " +
                 desktop.handlerFailure->text() + "\n");
  }
}

void printInstallSuccess(const std::string& path, std::string_view pathNote, bool inMenu,
                         HostNotes notes) {
  printMessage("Installed zunk to " + path + "\n");
  // A non-empty note means the directory is not on PATH, so the full path is given instead of the
  // bare name.
  if (!pathNote.empty()) {
    printMessage("Run `" + path + "` to get started.\n\n");
    printMessage(pathNote);
  } else {
    printMessage("Run `zunk` to get started.\n");
  }
  if (inMenu) printMessage("You can also launch zunk from your app menu.\n");
  // This line is printed only when the app was added to the menu and the install ran inside a
  // container.
  if (inMenu && notes.inContainer) {
    printMessage(
        "The app menu starts zunk outside this container, so WebKitGTK 4.1 and GTK 3 must be on "
        "the host too.\n");
  }
  if (notes.restartFirst) printMessage("Restart your computer before starting zunk.\n");
}

std::string pathSetupNote(const std::string& home, std::string_view searchPath) {
  const std::string dir = binDir(home);
  // Compared byte for byte: an entry spelled another way (a trailing "/", a
  // "~") earns the note too.
  for (std::string_view entry : searchPathEntries(searchPath)) {
    // An empty string means no note is needed.
    if (entry == dir) return "";
  }
  return "Note: " + dir +
         " is not in your PATH.\n"
         "  Add this to your shell profile (~/.bashrc, ~/.zshrc, etc.):\n"
         "    export PATH=\"$HOME/.local/bin:$PATH\"\n";
}

}  // namespace zunk
