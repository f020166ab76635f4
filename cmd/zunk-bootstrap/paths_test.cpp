#include "paths.h"

#include <gtest/gtest.h>

namespace zunk {
namespace {

TEST(CleanPath, CollapsesSlashesDotsAndParents) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//home///u//", "/home/u"},
      {"/home/./u/.", "/home/u"},
      {"/home/u/../v", "/home/v"},
      {"/../x", "/x"},
      {"a/../..", ".."},
      {"../a/./b/", "../a/b"},
      {"a/..", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << "cleanPath(\"" << c.in << "\")";
}

TEST(JoinPath, JoinsAndCleans) {
  EXPECT_EQ(joinPath({"/home/u/", ".local/bin", "zunk"}), "/home/u/.local/bin/zunk");
  EXPECT_EQ(joinPath({"/home/u", "", "zunk"}), "/home/u/zunk");
  EXPECT_EQ(joinPath({"rel", "../x"}), "x");
}

TEST(DirName, IsLexical) {
  EXPECT_EQ(dirName("zunk"), ".");
  EXPECT_EQ(dirName("/zunk"), "/");
  EXPECT_EQ(dirName("/home/u//bin/zunk"), "/home/u/bin");
  EXPECT_EQ(dirName("bin/zunk"), "bin");
}

TEST(SplitPath, KeepsTheDirectoryAsWrittenForTheKernelToResolve) {
  struct Case {
    const char* in;
    const char* dir;
    const char* name;
  } cases[] = {
      {"zunk", ".", "zunk"}, {"/zunk", "/", "zunk"}, {"/a/link/../zunk", "/a/link/..", "zunk"},
      {"a//b", "a/", "b"},   {"a/b/", "a", "b/"},    {"/", "/", "."},
  };
  for (const Case& c : cases) {
    PathParts parts = splitPath(c.in);
    EXPECT_EQ(parts.dir, c.dir) << c.in;
    EXPECT_EQ(parts.name, c.name) << c.in;
  }
}

}  // namespace
}  // namespace zunk
