#include "dir_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

namespace zunk {
namespace {

using testing::TempDir;

void makeLink(const std::string& target, const std::string& at) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

// The walk without root's rules, as any user takes it: links are read and
// their targets walked as the kernel would, ".." in a target going to the
// parent of where the walk is, and what is missing made, but never through
// a link whose target is not there.
TEST(WalkAndMake, ResolvesLinksAsTheKernelDoesAndMakesWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::string path;   // below the temporary directory
    std::string real;   // where the walk must end, below it; "" for a failure
    std::string error;  // the failure's text, "T" standing for the temporary directory
  } cases[] = {
      {"nothing there yet", [](const TempDir&) {}, "a/b/c", "a/b/c", ""},
      {"an absolute link",
       [](const TempDir& d) {
         ASSERT_EQ(::mkdir((d / "target").c_str(), 0755), 0);
         makeLink(d / "target", d / "l");
       },
       "l/x", "target/x", ""},
      {"a relative link with '..', as GNU Stow makes them",
       [](const TempDir& d) {
         ASSERT_EQ(::mkdir((d / "dotfiles").c_str(), 0755), 0);
         ASSERT_EQ(::mkdir((d / "dotfiles/config").c_str(), 0755), 0);
         ASSERT_EQ(::mkdir((d / "h").c_str(), 0755), 0);
         makeLink("../dotfiles/config", d / "h/.config");
       },
       "h/.config", "dotfiles/config", ""},
      // Lexically "l/.." is nothing; the kernel goes up from where l leads.
      {"'..' after a link in a link's target",
       [](const TempDir& d) {
         ASSERT_EQ(testing::run({"/bin/mkdir", "-p", d / "a/b/in", d / "a/b/y", d / "x"}).exitCode,
                   0);
         makeLink(d / "a/b/in", d / "x/l");
         makeLink("l/../y", d / "x/m");
       },
       "x/m/z", "a/b/y/z", ""},
      {"a link whose target is not there",
       [](const TempDir& d) { makeLink(d / "nowhere/sub", d / "d"); }, "d/x", "",
       "mkdir T/d: file exists"},
      {"a file in the way", [](const TempDir& d) { testing::writeFile(d / "f", "a file\n"); },
       "f/x", "", "mkdir T/f: not a directory"},
      // 22 links to a and 22 more to its b: within 40 each, not together.
      {"more than 40 links in all",
       [](const TempDir& d) {
         for (const std::string chain : {"a", "b"}) {
           ASSERT_EQ(::mkdir((d / (chain + "dir")).c_str(), 0755), 0);
           makeLink(d / (chain + "dir"), d / (chain + "0"));
           for (int i = 1; i <= 21; ++i) {
             makeLink(chain + std::to_string(i - 1), d / (chain + std::to_string(i)));
           }
         }
         makeLink(d / "b21", d / "adir/b");
       },
       "a21/b/x", "", "T/adir/b is reached through more than 40 links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    Result<WalkedDir> walked = walkAndMake(dir / c.path, 0755, false);
    if (c.real.empty()) {
      ASSERT_FALSE(walked);
      std::string expected = c.error;
      expected.replace(expected.find('T'), 1, dir.path());
      EXPECT_EQ(walked.error().text(), expected);
      EXPECT_FALSE(testing::exists(dir / "nowhere"));
      continue;
    }
    ASSERT_TRUE(walked) << walked.error().text();
    EXPECT_EQ(walked->real, dir / c.real);
    EXPECT_EQ(walked->dir.shown, dir / c.path);
    struct stat reached{}, there{};
    ASSERT_EQ(::fstat(walked->dir.fd.get(), &reached), 0);
    ASSERT_EQ(::stat((dir / c.real).c_str(), &there), 0);
    EXPECT_EQ(reached.st_ino, there.st_ino) << "the descriptor is not where the walk ended";
  }
}

// A link in /proc leads elsewhere for every other process: no walk goes
// through one, and the check before anything is made says so, for anyone.
TEST(WalkAndMake, GoesThroughNoLinkInProc) {
  if (!testing::exists("/proc/self/cwd")) GTEST_SKIP() << "/proc is not mounted here";
  TempDir dir;
  makeLink("/proc/self/cwd", dir / "p");
  const std::string why =
      " is a link in /proc, which leads elsewhere for every other process; give the directory's "
      "own path";
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"/proc/self/cwd/x", "/proc/self" + why},
      {"/dev/fd/0", "/proc/self (reached through /dev/fd)" + why},
      {dir / "p/x", "/proc/self (reached through " + dir / "p)" + why},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<WalkedDir> walked = walkAndMake(c.path, 0755, false);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().text(), c.error);
    Result<> checked = checkWalk(c.path, false);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), c.error);
  }
}

// A walk that goes on below a directory already walked to counts on from
// where the first one left off.
TEST(WalkAndMake, CountsTheLinksOfAWalkThatGoesOn) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
  makeLink(dir / "d", dir / "l0");
  for (int i = 1; i < kMaxLinks; ++i) {
    makeLink("l" + std::to_string(i - 1), dir / ("l" + std::to_string(i)));
  }
  const std::string last = "l" + std::to_string(kMaxLinks - 1);
  Result<WalkedDir> first = walkAndMake(dir / last, 0755, false);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->links, kMaxLinks);
  makeLink(".", dir / "d/self");
  Result<WalkedDir> below = walkAndMakeBelow(*first, "self", 0755, false);
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().text(), dir / last + " is reached through more than 40 links");
}

// The walk that makes nothing ends where the kernel would, links and ".."
// taken as it takes them, and stops at the first element that is not there.
TEST(WalkToExisting, EndsWhereTheKernelWouldAndMakesNothing) {
  TempDir dir;
  ASSERT_EQ(testing::run({"/bin/mkdir", "-p", dir / "a/b", dir / "c"}).exitCode, 0);
  makeLink(dir / "a/b", dir / "c/l");
  Result<WalkedDir> walked = walkToExisting(dir / "c/l/..", false);
  ASSERT_TRUE(walked) << walked.error().text();
  EXPECT_EQ(walked->real, dir / "a");
  Result<WalkedDir> missing = walkToExisting(dir / "c/l/x/y", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + dir / "c/l/x/y" + ": no such file or directory");
  EXPECT_FALSE(testing::exists(dir / "a/b/x"));
}

}  // namespace
}  // namespace zunk
