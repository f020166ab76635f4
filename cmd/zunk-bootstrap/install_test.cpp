/*
 * Holds pathSetupNote to one rule, given home "/home/u": the advice is empty only when some
 * element of the search path equals "/home/u/.local/bin" byte for byte, and otherwise it is the
 * exact three-line note.
 */
#include "install.h"

#include <gtest/gtest.h>

namespace zunk {
namespace {

TEST(PathSetupNote, IsEmptyOnlyWhenTheBinDirectoryIsOnPathByteForByte) {
  const std::string note =
      "Note: /home/u/.local/bin is not in your PATH.\n"
      "  Add this to your shell profile (~/.bashrc, ~/.zshrc, etc.):\n"
      "    export PATH=\"$HOME/.local/bin:$PATH\"\n";
  struct Case {
    const char* path;
    bool noted;
  } cases[] = {
      {"/usr/bin:/home/u/.local/bin", false},
      {"/home/u/.local/bin", false},
      {"::/home/u/.local/bin:", false},
      {"", true},
      {"/usr/bin:/bin", true},
      {"/usr/bin:/home/u/.local/bin/", true},
      {"~/.local/bin", true},
      {"/home/u/.local//bin", true},
      {":", true},
  };
  // Empty elements around a match still count as on the path, while a trailing slash, "~" and a
  // doubled slash do not, nor do an empty path or ":" alone.
  for (const Case& c : cases) {
    EXPECT_EQ(pathSetupNote(std::string("/home/u"), c.path), c.noted ? note : "")
        << "PATH=" << c.path;
  }
}

}  // namespace
}  // namespace zunk
