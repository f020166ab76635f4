// Install mode of the built installer, in a throwaway home: the mode chosen
// from the command line, where the program goes and what the user is told.

#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace zunk::testing {
namespace {

// Only "--extract" followed by a separate path extracts; a lone "--extract", the "=" form, a
// single dash and "--help" all fall through to a full install, and every case exits 0.
TEST(CommandLine, OnlyExtractWithAPathExtractsEverythingElseInstalls) {
  struct Case {
    std::vector<std::string> args;  // "T" and "U" stand for paths in the sandbox
    bool installs;
    bool writesT;
  } cases[] = {
      {{}, true, false},
      {{"--extract"}, true, false},
      {{"--extract", "T", "U"}, false, true},
      {{"--extract=T"}, true, false},
      {{"-extract", "T"}, true, false},
      {{"--help"}, true, false},
  };
  for (const Case& c : cases) {
    // A fresh sandbox for each case, so what one run writes cannot show up in the next case's
    // checks.
    Sandbox box;
    std::vector<std::string> argv = {installerPath()};
    std::string shown;
    for (std::string arg : c.args) {
      // "T" and "U" become paths under the sandbox root; "U" is never written, so only the first
      // path after "--extract" is used.
      if (arg == "T" || arg == "U") arg = box.root / arg;
      if (arg == "--extract=T") arg = "--extract=" + (box.root / "T");
      argv.push_back(arg);
      shown += " " + arg;
    }
    SCOPED_TRACE("arguments:" + shown);
    // PATH holds only the sandbox tools, not the bin directory, so an installing run also prints
    // the path advice.
    RunResult r = run(argv, {.env = box.env(box.tools)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(exists(box.installed()), c.installs);
    EXPECT_EQ(exists(box.root / "T"), c.writesT);
    EXPECT_FALSE(exists(box.root / "U"));
    // The success line opens standard error exactly when an install happened; extraction prints
    // nothing before it.
    EXPECT_EQ(r.err.starts_with("Installed zunk to "), c.installs) << r.err;
  }
}

TEST(Install, OnPathPrintsThreeLinesAndInstallsTheProgram) {
  Sandbox box;
  const std::string bin = box.home + "/.local/bin";
  // The bin directory is on PATH as given, so installSuccessText gets true. Under umask 077 a file
  // made with the default mode would lose its group and other bits, so the 0755 check below shows
  // the installer sets the mode itself.
  RunResult r = run({installerPath()}, {.env = box.env(box.tools + ":" + bin), .umask = 077});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, installSuccessText(box, true));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(readFile(box.installed()) == standinBytes());
  EXPECT_EQ(modeOf(box.installed()), 0755u);
}

TEST(Install, AdvisesOnPathWhenTheBinDirectoryIsNotExactlyOnIt) {
  Sandbox box;
  const std::string bin = box.home + "/.local/bin";
  // None of these equals the bin directory byte for byte (a missing directory, a trailing slash,
  // an unexpanded "~"), so each run gets the advice.
  for (const std::string& extra :
       {std::string("/nonexistent"), bin + "/", std::string("~/.local/bin")}) {
    SCOPED_TRACE("PATH ends with " + extra);
    RunResult r = run({installerPath()}, {.env = box.env(box.tools + ":" + extra)});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, installSuccessText(box, false));
    EXPECT_EQ(r.out, "");
  }
}

TEST(Install, ShowsTheHomeDirectoryCleaned) {
  Sandbox box;
  // HOME ends in "//", yet the message names the cleaned home's path, with no doubled slash.
  RunResult r = run({installerPath()}, {.env = {"HOME=" + box.home + "//", "PATH=" + box.tools}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.err.starts_with("Installed zunk to " + box.installed() + "\n")) << r.err;
}

// A user's libraries are checked first, which needs no home; root finds
// where it would write before it runs any program.
TEST(Install, FailsWithoutAHomeDirectory) {
  for (const bool asRoot : {false, true}) {
    // The root case runs only when the test itself runs as root.
    if (asRoot && ::geteuid() != 0) continue;
    for (const char* home : {"unset", "empty"}) {
      SCOPED_TRACE(std::string(asRoot ? "as root, " : "") + "HOME " + home);
      Sandbox box;
      RunOptions options{.env = {"PATH=" + box.tools}};
      // An empty HOME gives the same "$HOME is not defined" text as an unset one.
      if (std::string_view(home) == "empty") options.env.push_back("HOME=");
      const std::string installer = asRoot ? installerPath()
                                           : asOrdinaryUser(box.root.path(), options);
      RunResult r = run({installer}, options);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "error: find home directory: $HOME is not defined\n");
      EXPECT_EQ(r.out, "");
      // The pkg-config probe is logged only for an ordinary user, whose libraries are checked
      // before the home is looked for; root stops on the home before running any program.
      EXPECT_EQ(readFile(box.log).find("pkg-config --exists webkit2gtk-4.1\n") != std::string::npos,
                !asRoot)
          << readFile(box.log);
    }
  }
}

TEST(Install, FailsWhenTheBinDirectoryCannotBeCreated) {
  Sandbox box;
  // ".local" is a plain file, so making ".local/bin" fails, and the error names both the directory
  // being created and the mkdir of its parent that failed.
  writeFile(box.home + "/.local", "a file where a directory should be");
  RunResult r = run({installerPath()}, {.env = box.env(box.tools)});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: create " + box.home + "/.local/bin: mkdir " + box.home +
                       "/.local: not a directory\n");
}

}  // namespace
}  // namespace zunk::testing
