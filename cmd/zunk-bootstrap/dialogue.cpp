/*
 * Runs the dialogue when libraries are missing. It opens the terminal input first and shows what
 * is missing and the host's install command. It then reads one answer line, installs on acceptance
 * and checks again. Every failure prints its own reason and returns stop; only an empty checkDeps
 * result gives present, and a next-boot install gives afterRestart without any check.
 */
#include "dialogue.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "messages.h"
#include "pkg_managers.h"
#include "terminal.h"

namespace zunk {
namespace {

// Joins labels with ", ", for example "WebKitGTK 4.1, GTK 3"; an empty span gives "".
std::string labels(std::span<const Dep> deps) {
  std::string joined;
  for (const Dep& d : deps) {
    if (!joined.empty()) joined += ", ";
    joined += d.label;
  }
  return joined;
}

// Lower case, white space at both ends removed.
std::string normalise(std::string answer) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  std::transform(answer.begin(), answer.end(), answer.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(answer.begin(), answer.end(), isSpace);
  auto last = std::find_if_not(answer.rbegin(), answer.rend(), isSpace).base();
  // For an answer of only spaces, first is end and last is begin, so the empty string is returned.
  // "  YES \n" gives "yes".
  return first < last ? std::string(first, last) : std::string();
}

bool accepts(const std::string& answer) {
  std::string a = normalise(answer);
  // A bare Enter accepts, as the "[Y/n]" prompt offers; "ye", "yep" and "yes please" do not.
  return a.empty() || a == "y" || a == "yes";
}

}  // namespace

DepsOutcome handleMissingDeps(std::span<const Dep> missing, std::string_view searchPath,
                              const HostFacts& host) {
  // Opened before the first line, so that what the user is asked can be
  // shown there too when standard error goes elsewhere.
  const Result<TerminalInput> terminal = openTerminalInput();
  showBeforeAsking(terminal,
                   "\nzunk needs the following system packages: " + labels(missing) + "\n\n");

  // With no manager found, nothing is proposed or asked.
  std::optional<FoundManager> found = detectPkgManager(searchPath, host);
  if (!found) {
    printMessage("Could not detect your package manager.\n");
    printMessage("Please install the missing packages manually, then re-run zunk.\n");
    return DepsOutcome::stop;
  }
  const PackageManager& pm = found->manager;

  std::string packages;
  for (const Dep& d : missing) {
    // A dependency with no package for this manager is left out of the list without a word.
    if (std::optional<std::string_view> package = packageFor(pm, d.pkgConfig)) {
      if (!packages.empty()) packages += ' ';
      packages += *package;
    }
  }
  std::string proposal = "  Install with " + std::string(pm.name) + ": " + packages + "\n";
  if (!pm.removeCmd.empty()) {
    proposal += "  Layered onto the system image; `" + std::string(pm.removeCmd) + " " + packages +
                "` takes them off again.\n";
  }
  showBeforeAsking(terminal, proposal + "\n");
  Result<PromptAnswer> answer = readPromptLine(terminal, "Install now? [Y/n] ");
  if (!answer) {
    printMessage("\nCould not read your response: " + answer.error().text() + "\n");
    printMessage(
        "Please re-run zunk in an interactive terminal or install the packages manually.\n");
    return DepsOutcome::stop;
  }
  // An over-long line declines whatever it starts with, even "y" followed by spaces.
  if (answer->tooLong || !accepts(answer->line)) {
    // An answer ended by Ctrl-D leaves the cursor on the prompt's line.
    if (!answer->line.ends_with('\n')) printMessage("\n");
    printMessage("Cannot continue without dependencies.\n");
    return DepsOutcome::stop;
  }

  // Separates the answer line from what the install command prints.
  printMessage("\n");
  Result<Usable> installed = installDeps(*found, missing, searchPath);
  if (!installed) {
    printMessage("error: package install failed: " + installed.error().text() + "\n");
    return DepsOutcome::stop;
  }
  // Not in the running system yet, so no check could find them.
  if (*installed == Usable::afterRestart) {
    printMessage("\nDependencies installed; they take effect after a restart.\n\n");
    return DepsOutcome::afterRestart;
  }

  // Only an empty result here counts as present; any label still missing is named and stops the
  // install.
  std::vector<Dep> still = checkDeps(searchPath);
  if (still.empty()) {
    printMessage("\nDependencies installed.\n\n");
    return DepsOutcome::present;
  }
  printMessage("\nerror: still missing after install: " + labels(still) + "\n");
  printMessage("Please install them manually and re-run zunk.\n");
  return DepsOutcome::stop;
}

}  // namespace zunk
