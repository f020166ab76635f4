/*
 * Unit tests of bootstrapDesktopEntry, with no install around it. They check the whole entry for a
 * plain path, the program on both Exec lines, and the Icon value written as one escaped line. When
 * desktop-file-validate is on PATH, they also check that every home in kExecCases yields an entry
 * it accepts silently. kExecCases feeds both the Exec test and the validator test, so a new home
 * added there is checked both ways.
 */
#include "desktop.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process.h"
#include "test_support.h"

namespace zunk {
namespace {

TEST(BootstrapDesktopEntry, IsTheWholeEntryLineByLine) {
  EXPECT_EQ(bootstrapDesktopEntry("/home/u/.local/bin/zunk",
                                  "/home/u/.local/share/icons/hicolor/256x256/apps/zunk.png"),
            "[Desktop Entry]\n"
            "Name=zunk\n"
            "Comment=Agentic IDE\n"
            "Exec=/home/u/.local/bin/zunk %u\n"
            "Icon=/home/u/.local/share/icons/hicolor/256x256/apps/zunk.png\n"
            "Terminal=false\n"
            "Type=Application\n"
            "Categories=Development;IDE;\n"
            "MimeType=x-scheme-handler/zunk;\n"
            "Actions=new-window;\n"
            "StartupNotify=true\n"
            "StartupWMClass=Zunk\n"
            "\n"
            "[Desktop Action new-window]\n"
            "Name=New Window\n"
            "Exec=/home/u/.local/bin/zunk --new-window\n");
}

// The executable's path as the program of both Exec lines, for homes with
// characters that the Exec key treats specially. The expected texts are the
// bytes in the file: string escapes (\\ for one backslash) included.
struct ExecCase {
  const char* home;
  const char* program;
};
// The expected bytes show two layers. Exec quoting comes first, then the file's string escapes.
// For "/home/a\"b", quoting puts one backslash before the quote, and the string escape doubles it,
// giving two backslashes then the quote. A backslash in the home becomes four this way. A line
// feed gets only the string escape and appears as backslash-n. "/home/a%b" has no reserved
// character, so it stays unquoted with "%%".
const ExecCase kExecCases[] = {
    {"/home/u", "/home/u/.local/bin/zunk"},
    {"/home/my user", "\"/home/my user/.local/bin/zunk\""},
    {"/home/a\"b", "\"/home/a\\\\\"b/.local/bin/zunk\""},
    {"/home/a\\b", "\"/home/a\\\\\\\\b/.local/bin/zunk\""},
    {"/home/a$b", "\"/home/a\\\\$b/.local/bin/zunk\""},
    {"/home/a`b", "\"/home/a\\\\`b/.local/bin/zunk\""},
    {"/home/a%b", "/home/a%%b/.local/bin/zunk"},
    {"/home/a%b c", "\"/home/a%%b c/.local/bin/zunk\""},
    {"/home/a'b", "\"/home/a'b/.local/bin/zunk\""},
    {"/home/a\nb", "\"/home/a\\nb/.local/bin/zunk\""},
    {"/tmp/h\nExec=/bin/touch /tmp/PWNED\nX-a=",
     "\"/tmp/h\\nExec=/bin/touch /tmp/PWNED\\nX-a=/.local/bin/zunk\""},
    {"/home/t\tr\rb\\n", "\"/home/t\\tr\\rb\\\\\\\\n/.local/bin/zunk\""},
};

TEST(BootstrapDesktopEntry, QuotesAndEscapesTheProgramOnlyWhereItMust) {
  for (const ExecCase& c : kExecCases) {
    const std::string exe = std::string(c.home) + "/.local/bin/zunk";
    const std::string entry = bootstrapDesktopEntry(exe, "/icon.png");
    // The leading line feed anchors the match at the start of a line, so only a real Exec key can
    // match, not text inside another value.
    EXPECT_NE(entry.find("\nExec=" + std::string(c.program) + " %u\n"), std::string::npos)
        << "home " << ::testing::PrintToString(c.home) << "\n"
        << entry;
    EXPECT_NE(entry.find("\nExec=" + std::string(c.program) + " --new-window\n"), std::string::npos)
        << "home " << ::testing::PrintToString(c.home);
  }
}

// Whatever the home, the Icon value is the icon's path, one line, with the
// file's string escapes; a line feed in it cannot start a key of its own.
TEST(BootstrapDesktopEntry, WritesTheIconPathAsOneEscapedValue) {
  // Icon values get only the string escapes, never Exec quoting, so a backslash here is doubled
  // once, not twice.
  struct Case {
    const char* home;
    const char* icon;
  } cases[] = {
      {"/home/u", "/home/u"},
      {"/tmp/h\nExec=/bin/touch /tmp/PWNED\nX-a=", "/tmp/h\\nExec=/bin/touch /tmp/PWNED\\nX-a="},
      {"/home/a\\b", "/home/a\\\\b"},
      {"/home/t\tr\r", "/home/t\\tr\\r"},
  };
  const std::string rest = "/.local/share/icons/hicolor/256x256/apps/zunk.png";
  for (const Case& c : cases) {
    const std::string entry = bootstrapDesktopEntry("/x/zunk", std::string(c.home) + rest);
    // Requiring "Terminal=false" right after the value proves the whole path stayed on the Icon
    // line.
    EXPECT_NE(entry.find("\nIcon=" + std::string(c.icon) + rest + "\nTerminal=false\n"),
              std::string::npos)
        << "home " << ::testing::PrintToString(c.home) << "\n"
        << entry;
    // This holds for every case: a home carrying a line feed and "Exec=" text must not produce a
    // line that starts that key.
    EXPECT_EQ(entry.find("\nExec=/bin/touch"), std::string::npos) << entry;
  }
}

TEST(BootstrapDesktopEntry, PassesDesktopFileValidateForEveryPath) {
  // An unset PATH is searched as an empty one, so the validator is then not found and the test is
  // skipped.
  Result<std::string> validator = lookPath("desktop-file-validate",
                                           ::getenv("PATH") ? ::getenv("PATH") : "");
  if (!validator) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  for (const ExecCase& c : kExecCases) {
    const std::string home = c.home;
    testing::TempDir dir;
    testing::writeFile(
        dir / "zunk.desktop",
        bootstrapDesktopEntry(home + "/.local/bin/zunk",
                              home + "/.local/share/icons/hicolor/256x256/apps/zunk.png"));
    testing::RunResult r = testing::run({*validator, dir / "zunk.desktop"});
    EXPECT_EQ(r.exitCode, 0) << "home " << ::testing::PrintToString(c.home) << "\n"
                             << r.out << r.err;
    // An empty standard output also rules out warnings and hints that leave the exit status at 0.
    EXPECT_EQ(r.out, "") << "home " << ::testing::PrintToString(c.home);
  }
}

}  // namespace
}  // namespace zunk
