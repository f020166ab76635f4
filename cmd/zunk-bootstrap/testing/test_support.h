// Helpers for tests that run the built installers as a user would: in a
// throwaway directory, with an environment of the test's choosing, and on a
// real pseudo-terminal where the installer talks to the user.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zunk::testing {

// A built installer: "" is the test installer carrying the stand-in
// application; other names are the variants with malformed payloads
// ("bad-crc", "truncated", ...); "release" is the build's own installer.
std::string installerPath(std::string_view variant = "");
// The stand-in application that the test installers carry, as bytes.
const std::string& standinBytes();
// What the "large" variant carries: the stand-in repeated to over 3 MiB.
const std::string& largeBytes();
// The icon the installers embed, as bytes.
const std::string& iconBytes();
// The sanitizers the installers and tests were built with ("address,undefined",
// "thread"), or "" for a normal build. Sanitized installers are dynamically
// linked, so a test of what only a static one can do skips itself.
std::string_view sanitizerBuild();

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

struct RunOptions {
  std::vector<std::string> env;  // the whole environment: nothing is inherited
  std::string cwd;               // "" keeps ours
  mode_t umask = 022;
  std::string input;             // standard input, through a pipe
};

struct RunResult {
  int exitCode = -1;  // -1 when it did not exit
  int signal = 0;     // the signal that ended it, if one did
  std::string out;    // standard output
  std::string err;    // standard error, or all that reached the terminal
};

// Runs argv[0] (a path) in a new session with no controlling terminal.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// How the program under test meets the pseudo-terminal of runInTerminal.
enum class TerminalUse {
  controlling,       // its controlling terminal, standard input and error
  controllingPiped,  // the same, but standard input is a pipe with options.input
  inputOnly,         // standard input and error only: no controlling terminal
};

// Runs argv[0] in a new session on a new pseudo-terminal, typing `typed` at
// it (echo off, no output processing, so err holds the program's bytes as
// written).
RunResult runInTerminal(const std::vector<std::string>& argv, const RunOptions& options,
                        std::string_view typed,
                        TerminalUse use = TerminalUse::controlling);

// A throwaway home for install mode, and a directory for stand-ins of the
// host's tools that tests put first on PATH. It starts with a pkg-config that
// reports every library present and logs its arguments.
struct Sandbox {
  explicit Sandbox(std::string_view homeName = "home");
  TempDir root;
  std::string home;   // root/homeName
  std::string tools;  // root/tools
  std::string log;    // root/tools.log: one line per stand-in run, "name args"
  // HOME and PATH, and nothing else.
  std::vector<std::string> env(const std::string& path) const;
  std::string installed() const { return home + "/.local/bin/zunk"; }
  // A stand-in tool: logs "name args" to log, then runs body.
  void addTool(const std::string& name, std::string_view body = "exit 0\n") const;
};

// What install mode prints last, for a sandbox whose bin directory is on
// PATH or not.
std::string installSuccessText(const Sandbox& box, bool binOnPath);

// A real WebKitGTK 4.1 or GTK 3 file in the library directories the installer
// probes, or "" when there is none; with one, the installer never asks.
std::string realLibraryFound();

// Waits up to a few seconds for the file to hold exactly expected (for
// programs that a launcher starts without waiting), and returns what it holds.
std::string waitForContent(const std::string& path, std::string_view expected);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content, mode_t mode = 0644);
// A /bin/sh script, made executable.
void writeScript(const std::string& path, std::string_view body);
bool exists(const std::string& path);
mode_t modeOf(const std::string& path);  // permission bits, following links
// Names in dir that start with prefix.
std::vector<std::string> filesStartingWith(const std::string& dir, std::string_view prefix);

}  // namespace zunk::testing
