#include "search_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

namespace zunk {
namespace {

using testing::TempDir;

// As root, PATH keeps only the directories that nobody else can change, in
// its order; when none is left, the standard ones that pass are used.
TEST(RootSearchPath, KeepsOnlyDirectoriesNobodyElseCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "which directories root takes programs from is root's";
  // The walk starts from "/", and nothing in a directory others can write
  // passes, /tmp included: the directories are made in "/".
  if (::access("/", W_OK) != 0) GTEST_SKIP() << "the root directory is read-only here";
  TempDir d("/");
  auto makeDir = [](const std::string& dir, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(::mkdir(dir.c_str(), mode), 0) << dir;
    ASSERT_EQ(::chown(dir.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
  };
  makeDir(d / "closed", 0755);
  makeDir(d / "other", 0711);
  makeDir(d / "open", 0777);
  makeDir(d / "group", 0775);
  makeDir(d / "theirs", 0755, testing::kNobody);
  makeDir(d / "sticky", 01777);
  makeDir(d / "sticky/rootbin", 0755);
  testing::writeFile(d / "file", "not a directory\n");
  ASSERT_EQ(::symlink((d / "closed").c_str(), (d / "link").c_str()), 0);
  ASSERT_EQ(::symlink("closed", (d / "relative-link").c_str()), 0);
  ASSERT_EQ(::symlink((d / "open").c_str(), (d / "link-to-open").c_str()), 0);

  struct Case {
    const char* name;
    std::string searchPath;  // "T" stands for the temporary directory
    std::string standard;
    std::string kept;
  } cases[] = {
      {"closed directories, in PATH's order", "T/other:T/closed:T/link", "",
       "T/other:T/closed:T/link"},
      {"a directory others can write", "T/open:T/closed", "", "T/closed"},
      {"a directory its group can write", "T/group:T/closed", "", "T/closed"},
      {"another user's directory last, as su without - keeps it", "T/closed:T/theirs", "",
       "T/closed"},
      {"empty and relative entries", ":T/closed::bin:./x", "", "T/closed"},
      {"a root directory in a sticky one", "T/sticky/rootbin:T/closed", "", "T/closed"},
      {"a link to a directory others can write", "T/link-to-open:T/relative-link", "",
       "T/relative-link"},
      {"'..' after another user's directory", "T/theirs/../closed", "T/other", "T/other"},
      {"missing, a file", "T/missing:T/file/x:T/file", "", ""},
      {"none left: the standard ones that pass", "T/open:T/theirs", "T/group:T/closed:T/other",
       "T/closed:T/other"},
      {"no PATH at all", "", "T/sticky/rootbin:T/link", "T/link"},
  };
  auto inTemp = [&](const std::string& text) {
    return std::regex_replace(text, std::regex("T/"), d.path() + "/");
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rootSearchPath(inTemp(c.searchPath), inTemp(c.standard)), inTemp(c.kept)) << c.name;
  }
}

}  // namespace
}  // namespace zunk
