// Install mode stops before anything is replaced when the dynamic loader
// would not start the application it carries: through installers that carry
// start fixtures the loader refuses whatever the host (a loader that does
// not exist, a library found nowhere).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace zunk::testing {
namespace {

// Content the installed program starts with; it must read back unchanged after a refused install.
const std::string kOld = "old program\n";
// The second line of the refusal, expected in stderr right after the specific blocker text.
const std::string kNothingChanged =
    "This build of zunk needs a newer system, or those libraries; nothing was installed or "
    "replaced.\n";

// Where the start fixtures were built, beside the installers.
std::string fixturesDir() {
  const std::string installer = installerPath();
  // Cuts the installer path at its last slash, so a/b/x gives a/b/start-fixtures.
  return installer.substr(0, installer.rfind('/')) + "/start-fixtures";
}

TEST(StartRefusal, TheOldProgramAndTheMenuStayAsTheyWere) {
  if (std::string why = whyInstallersCannotRun(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::string variant;
    std::string missing;
  } cases[] = {
      {"start-no-loader", "the loader /nonexistent/ld-zunk-test.so.1 is not there"},
      {"start-lib-nowhere", "libfixgone.so.1 is found nowhere"},
  };
  // Each variant carries a fixture the loader refuses; its blocker text must appear word for word
  // in the error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    Sandbox box;
    RunOptions options{.env = box.env(box.tools)};
    ::mkdir((box.home + "/.local").c_str(), 0755);
    ::mkdir((box.home + "/.local/bin").c_str(), 0755);
    // Plants an old program so the test can show that the refusal leaves its content and its 0755
    // mode untouched.
    writeFile(box.installed(), kOld, 0755);
    const std::string installer = asOrdinaryUser(box.root.path(), options, c.variant);
    RunResult r = run({installer}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "error: zunk cannot start on this system: " + c.missing + "\n" + kNothingChanged);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(box.installed()), kOld);
    EXPECT_EQ(modeOf(box.installed()), 0755u);
    // No leftover update temporary in the install directory, and no menu entry or MIME association
    // created: the refusal comes before any of them.
    EXPECT_TRUE(filesStartingWith(box.home + "/.local/bin", ".zunk-update-").empty());
    EXPECT_FALSE(exists(box.home + "/.local/share/applications"));
    EXPECT_FALSE(exists(box.home + "/.config/mimeapps.list"));
  }
}

TEST(StartRefusal, ALibraryOnLdLibraryPathIsFound) {
  if (std::string why = whyInstallersCannotRun(); !why.empty()) GTEST_SKIP() << why;
  Sandbox box;
  RunOptions options{.env = box.env(box.tools)};
  // The library sits in gone, reached only through the second entry; the missing first entry must
  // not stop the search.
  options.env.push_back("LD_LIBRARY_PATH=/nonexistent:" + fixturesDir() + "/gone");
  const std::string installer = asOrdinaryUser(box.root.path(), options, "start-lib-nowhere");
  RunResult r = run({installer}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // With the library found, the install goes ahead, and the installed file is the fixture itself.
  EXPECT_EQ(r.err, installSuccessText(box, false));
  EXPECT_EQ(readFile(box.installed()), readFile(fixturesDir() + "/lib-nowhere"));
}

TEST(StartRefusal, ExtractionDoesNotCheck) {
  if (std::string why = whyInstallersCannotRun(); !why.empty()) GTEST_SKIP() << why;
  Sandbox box;
  RunOptions options{.env = box.env(box.tools)};
  const std::string installer = asOrdinaryUser(box.root.path(), options, "start-no-loader");
  const std::string target = box.root / "zunk";
  // --extract writes the carried program even though its loader is missing, and says nothing.
  RunResult r = run({installer, "--extract", target}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(target), readFile(fixturesDir() + "/no-loader"));
}

}  // namespace
}  // namespace zunk::testing
