#include "pkg_managers.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace zunk {
namespace {

using testing::TempDir;

TEST(DetectPkgManager, TheFirstRowWhoseExecutableIsInstalledWins) {
  struct Case {
    std::vector<const char*> installed;
    const char* chosen;  // nullptr: none
  } cases[] = {
      // clang-format off: one case a line
      {{}, nullptr},
      {{"yum", "emerge"}, nullptr},
      {{"apt-get"}, "apt"},
      {{"dnf"}, "dnf"},
      {{"dnf", "apt-get"}, "apt"},
      {{"zypper", "pacman"}, "pacman"},
      {{"zypper"}, "zypper"},
      {{"apt"}, nullptr},  // apt is found by apt-get, not by its front end
  };  // clang-format on
  for (const Case& c : cases) {
    TempDir dir;
    std::string names;
    for (const char* tool : c.installed) {
      testing::writeScript(dir / tool, "exit 0\n");
      names += std::string(tool) + " ";
    }
    std::optional<PackageManager> pm = detectPkgManager(dir.path());
    EXPECT_EQ(pm ? std::string(pm->name) : "none", c.chosen ? c.chosen : "none")
        << "installed: " << names;
  }
}

TEST(InstallDeps, RefusesALibraryTheManagerHasNoPackageForAndRunsNothing) {
  TempDir dir;
  testing::writeScript(dir / "sudo", "echo ran > '" + (dir / "log") + "'\n");
  const Dep unknown{"zunk-unknown", "libzunk-unknown.so", "Zunk Unknown"};
  Result<> result = installDeps(pkgManagers[1], std::span(&unknown, 1), dir.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "no known package for Zunk Unknown on dnf");
  EXPECT_FALSE(testing::exists(dir / "log"));
}

}  // namespace
}  // namespace zunk
