/*
 * Tests the dependency probes against fake tools and directories made under temporary directories.
 * ProbeLib gets its own list of directories, while DepPresent and CheckDeps get a search path
 * holding shell scripts named pkg-config and ldconfig, so each case chooses what the tools answer.
 * Each script appends its name and arguments to a log, which shows which tools were asked and in
 * what order. The real library directories remain the last probe, hence a test dependency no
 * machine has, and the skip in CheckDeps.
 */
#include "deps.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace zunk {
namespace {

using testing::TempDir;
using testing::writeFile;
using testing::writeScript;

TEST(ProbeLib, FindsAFileWhoseNameStartsWithTheLibraryName) {
  TempDir root;
  ::mkdir((root / "versioned").c_str(), 0755);
  ::mkdir((root / "backup").c_str(), 0755);
  ::mkdir((root / "other").c_str(), 0755);
  writeFile(root / "versioned/libgtk-3.so.0.2404.32", "");
  writeFile(root / "backup/libwebkit2gtk-4.1.so.0~", "");
  writeFile(root / "other/xlibzunk.so", "");
  writeFile(root / "not-a-directory", "");
  const std::string absent = root / "absent", notDir = root / "not-a-directory",
                    versioned = root / "versioned", backup = root / "backup",
                    other = root / "other";
  // The absent directory and the plain file come first, so the scan has to pass over entries it
  // cannot open before reaching a match.
  const std::vector<std::string_view> dirs = {absent, notDir, other, versioned, backup};

  EXPECT_TRUE(probeLib("libgtk-3.so", dirs));
  EXPECT_TRUE(probeLib("libwebkit2gtk-4.1.so", dirs));
  EXPECT_FALSE(probeLib("libzunk.so", dirs)) << "the name must begin the file name";
  EXPECT_FALSE(probeLib("libgtk-3.so", std::vector<std::string_view>{absent, notDir, other}));
}

// A library that nothing on this machine knows of, so that the last probe,
// the real library directories, always says no.
constexpr Dep kTestDep{"zunk-test-module", "libzunk-test-absent.so", "Zunk Test"};

TEST(DepPresent, AsksPkgConfigThenTheLinkerCacheThenTheDirectories) {
  const std::string cacheLine =
      "\tlibzunk-test-absent.so.1 (libc6,x86-64) => /opt/lib/libzunk-test-absent.so.1\n";
  struct Case {
    const char* name;
    const char* pkgConfig;  // script body, or nullptr for not installed
    const char* ldconfig;
    bool present;
    const char* log;
  } cases[] = {
      {"pkg-config knows it", "exit 0", "exit 0", true, "pkg-config --exists zunk-test-module\n"},
      {"only the linker cache has it", "exit 1", "echo 'x'; echo \"$LINE\"", true,
       "pkg-config --exists zunk-test-module\nldconfig -p\n"},
      {"no pkg-config, linker cache has it", nullptr, "echo \"$LINE\"", true, "ldconfig -p\n"},
      {"the cache fails", "exit 1", "echo \"$LINE\"; exit 1", false,
       "pkg-config --exists zunk-test-module\nldconfig -p\n"},
      {"nobody has it", "exit 1", "echo 'libc.so.6 (libc6,x86-64) => /lib/libc.so.6'", false,
       "pkg-config --exists zunk-test-module\nldconfig -p\n"},
      {"neither tool installed", nullptr, nullptr, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string log = dir / "log";
    for (auto [tool, body] : {std::pair{"pkg-config", c.pkgConfig}, {"ldconfig", c.ldconfig}}) {
      if (body == nullptr) continue;
      // Each script sets LINE to the cache line, logs its own name and arguments, then runs the
      // case's body; a nullptr body leaves that tool off the path.
      writeScript(dir / tool, "LINE='" + cacheLine + "'\necho \"" + tool + " $*\" >> '" + log +
                                  "'\n" + body + "\n");
    }
    EXPECT_EQ(depPresent(kTestDep, dir.path()), c.present);
    // An empty log means neither tool ran, and a log without ldconfig means pkg-config's yes
    // settled it.
    EXPECT_EQ(testing::readFile(log), c.log);
  }
}

TEST(CheckDeps, ListsWhatIsMissingInTableOrder) {
  TempDir dir;
  // The fake pkg-config says yes only when its second argument, the module, is gtk+-3.0, so only
  // WebKitGTK should come out missing.
  writeScript(dir / "pkg-config", "[ \"$2\" = gtk+-3.0 ] && exit 0\nexit 1\n");
  if (!testing::realLibraryFound().empty()) {
    GTEST_SKIP() << "this machine has " << testing::realLibraryFound()
                 << ", so the library directories find it";
  }
  std::vector<Dep> missing = checkDeps(dir.path());
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].label, "WebKitGTK 4.1");

  writeScript(dir / "pkg-config", "exit 1\n");
  missing = checkDeps(dir.path());
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].label, "WebKitGTK 4.1");
  EXPECT_EQ(missing[1].label, "GTK 3");

  writeScript(dir / "pkg-config", "exit 0\n");
  EXPECT_TRUE(checkDeps(dir.path()).empty());
}

}  // namespace
}  // namespace zunk
