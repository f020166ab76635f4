#include "privilege.h"

#include <gtest/gtest.h>

namespace zunk {
namespace {

// uid 0 is root only where it is uid 0 outside its user namespace too: the
// map sends 0 to 0. A map that cannot be read or understood is taken as
// root's, which asks more of the run, never less.
TEST(CountsAsRoot, UidZeroIsRootWhereTheMapSendsItToZero) {
  struct Case {
    const char* name;
    uid_t euid;
    std::optional<std::string_view> uidMap;
    bool root;
  } cases[] = {
      {"the initial namespace", 0, "         0          0 4294967295\n", true},
      {"a container that keeps root as root", 0, "0 0 1\n1 100000 65536\n", true},
      {"unshare -r by uid 1000", 0, "         0       1000          1\n", false},
      {"a rootless container", 0, "0 1000 1\n1 100000 65536\n", false},
      {"uid 0 on the second line", 0, "1 100001 65535\n0 1000 1\n", false},
      {"a range from 0 that starts elsewhere", 0, "0 100000 65536", false},
      {"no line for 0", 0, "1 1 10\n", true},
      {"nothing in it", 0, "", true},
      {"not a map", 0, "zero zero all\n", true},
      {"a line of two numbers", 0, "0 1000\n", true},
      {"trailing words", 0, "0 1000 1 x\n", true},
      {"unreadable", 0, std::nullopt, true},
      {"another uid, unreadable", 1000, std::nullopt, false},
      {"another uid in the initial namespace", 1000, "0 0 4294967295\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(countsAsRoot(c.euid, c.uidMap), c.root) << c.name;
}

}  // namespace
}  // namespace zunk
