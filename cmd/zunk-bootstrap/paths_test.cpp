/*
 * Table-driven checks of the lexical path helpers: each case gives an input and what is expected,
 * and a failure names its input.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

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
  // The path is streamed with the failure, so a failing case shows which input broke.
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << "cleanPath(\"" << c.in << "\")";
}

// What a menu entry may hold: a menu reads an entry only in UTF-8.
TEST(IsValidUtf8, TakesWellFormedUtf8Only) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"/home/u", true},
      {"/home/zo\xc3\xab", true},               // ë
      {"\xe2\x82\xac \xf0\x9f\x98\x80", true},  // € and an emoji
      {"\xed\x9f\xbf \xf4\x8f\xbf\xbf", true},  // U+D7FF and U+10FFFF
      {"/home/h\xff\xfe", false},               // bytes UTF-8 never uses
      {"\xc3", false},                          // cut short
      {"\xc3(", false},                         // no continuation byte
      {"\x80", false},                          // a stray continuation byte
      {"\xc0\xaf", false},                      // "/" in an overlong form
      {"\xe0\x80\xaf", false},                  // the same in three bytes
      {"\xed\xa0\x80", false},                  // a surrogate
      {"\xf4\x90\x80\x80", false},              // above U+10FFFF
      {"latin-1 caf\xe9", false},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the bytes, so invalid input shows legibly in a failure.
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << ::testing::PrintToString(std::string(c.text));
  }
}

// PATH_MAX counts the terminating NUL.
TEST(FitsPathMax, TakesPathsShorterThanPathMax) {
  // "/" plus 4094 bytes makes 4095, the longest path that fits.
  EXPECT_TRUE(fitsPathMax("/" + std::string(PATH_MAX - 2, 'a'), "the path"));
  // One byte longer, 4096 in all, reaches PATH_MAX and is refused with both numbers in the
  // message.
  Result<> over = fitsPathMax("/" + std::string(PATH_MAX - 1, 'a'), "the path");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "the path would be " + std::to_string(PATH_MAX) +
                                     " bytes long, and the system takes paths of at most " +
                                     std::to_string(PATH_MAX - 1));
}

TEST(JoinPath, JoinsAndCleans) {
  EXPECT_EQ(joinPath({"/home/u/", ".local/bin", "zunk"}), "/home/u/.local/bin/zunk");
  EXPECT_EQ(joinPath({"/home/u", "", "zunk"}), "/home/u/zunk");
  // "rel/../x" is cleaned to "x", so joining also resolves ".." lexically.
  EXPECT_EQ(joinPath({"rel", "../x"}), "x");
}

TEST(DirName, IsLexical) {
  EXPECT_EQ(dirName("zunk"), ".");
  EXPECT_EQ(dirName("/zunk"), "/");
  // The repeated "/" inside the directory part is collapsed by cleanPath.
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
  // Both fields are checked against the same input, so a case shows whether the directory, the
  // name or both differ.
  for (const Case& c : cases) {
    PathParts parts = splitPath(c.in);
    EXPECT_EQ(parts.dir, c.dir) << c.in;
    EXPECT_EQ(parts.name, c.name) << c.in;
  }
}

}  // namespace
}  // namespace zunk
