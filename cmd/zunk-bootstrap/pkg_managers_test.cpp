#include "pkg_managers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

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
    std::optional<FoundManager> pm = detectPkgManager(dir.path(), HostFacts{});
    EXPECT_EQ(pm ? std::string(pm->manager.name) : "none", c.chosen ? c.chosen : "none")
        << "installed: " << names;
  }
}

// An image-based system's own tool comes first where the host shows the
// system, even with dnf or zypper installed (which cannot change its
// image), and only there. The tools' places outside the search path are
// looked for under dir/root, as if it were /.
TEST(DetectPkgManager, AnImageBasedSystemsOwnToolWinsWhereTheHostShowsIt) {
  const HostFacts plain{};
  const HostFacts ostree{.ostreeBooted = true};
  const HostFacts readOnly{.rootReadOnly = true};
  const HostFacts both{.ostreeBooted = true, .rootReadOnly = true};
  struct Case {
    const char* name;
    HostFacts host;
    std::vector<const char*> onPath;
    std::vector<const char*> elsewhere;  // under root, as alsoAt names them
    const char* chosen;                  // nullptr: none
    std::string program;                 // with a "/": under dir
  } cases[] = {
      // clang-format off: one case a line
      {"ostree, with dnf too", ostree, {"rpm-ostree", "dnf"}, {}, "rpm-ostree", "rpm-ostree"},
      {"rpm-ostree without ostree", plain, {"rpm-ostree", "dnf"}, {}, "dnf", "dnf"},
      {"ostree without rpm-ostree", ostree, {"dnf"}, {}, "dnf", "dnf"},
      {"read-only root, with zypper too", readOnly, {"transactional-update", "zypper"}, {},
       "transactional-update", "tools/transactional-update"},
      {"transactional-update on a writable root", plain, {"transactional-update", "zypper"}, {},
       "zypper", "zypper"},
      {"transactional-update only in /usr/sbin", readOnly, {"zypper"},
       {"/usr/sbin/transactional-update"}, "transactional-update",
       "root/usr/sbin/transactional-update"},
      {"transactional-update only in /usr/sbin, on a writable root", plain, {"zypper"},
       {"/usr/sbin/transactional-update"}, "zypper", "zypper"},
      {"read-only root without transactional-update", readOnly, {"zypper"}, {}, "zypper", "zypper"},
      {"a read-only root alone", readOnly, {"apt-get"}, {}, "apt", "apt-get"},
      {"ostree before transactional-update", both, {"transactional-update", "rpm-ostree"}, {},
       "rpm-ostree", "rpm-ostree"},
      {"nothing known", both, {}, {}, nullptr, ""},
  };  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string tools = dir / "tools";
    ASSERT_EQ(::mkdir(tools.c_str(), 0755), 0);
    for (const char* tool : c.onPath) testing::writeScript(tools + "/" + tool, "exit 0\n");
    std::vector<PackageManager> rows(imageManagers.begin(), imageManagers.end());
    std::vector<std::string> places;  // what the rows' alsoAt views
    places.reserve(rows.size());
    for (PackageManager& row : rows) {
      if (row.alsoAt.empty()) continue;
      places.push_back(dir / "root" + std::string(row.alsoAt));
      row.alsoAt = places.back();
    }
    for (const char* place : c.elsewhere) {
      const std::string path = dir / "root" + place;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      testing::writeScript(path, "exit 0\n");
    }
    std::optional<FoundManager> pm = detectPkgManager(tools, c.host, rows);
    EXPECT_EQ(pm ? std::string(pm->manager.name) : "none", c.chosen ? c.chosen : "none");
    if (pm) EXPECT_EQ(pm->program, c.program.contains('/') ? dir / c.program : c.program);
  }
}

TEST(InstallDeps, RefusesALibraryTheManagerHasNoPackageForAndRunsNothing) {
  TempDir dir;
  testing::writeScript(dir / "sudo", "echo ran > '" + (dir / "log") + "'\n");
  const Dep unknown{"zunk-unknown", "libzunk-unknown.so", "Zunk Unknown"};
  Result<Usable> result = installDeps({pkgManagers[1], "dnf"}, std::span(&unknown, 1), dir.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "no known package for Zunk Unknown on dnf");
  EXPECT_FALSE(testing::exists(dir / "log"));
}

}  // namespace
}  // namespace zunk
