// An application of about 24 MB, as large as the real one is in its
// payload, through the installer with each page size of an aarch64 kernel:
// extracted and installed byte for byte, and it runs afterwards. Under the
// emulator, QEMU_PAGESIZE sets the page size that sysconf and the auxiliary
// vector report to the installer; so these rows prove the installer's own
// arithmetic with pages, not a kernel with 16 or 64 KiB pages.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace zunk::testing {
namespace {

const std::string& bigAppBytes() {
  static const std::string bytes = readFile(ZUNK_BIG_APP);
  return bytes;
}

class BigApp : public ::testing::TestWithParam<long> {
 protected:
  void SetUp() override {
    const long own = ::sysconf(_SC_PAGESIZE);
    if (emulation().empty() && GetParam() != own) {
      GTEST_SKIP() << "the installers run natively here, with the kernel's pages of " << own
                   << " bytes: only an emulator can give them others";
    }
    ASSERT_GT(bigAppBytes().size(), 24'000'000u);
  }

  // env, with the row's page size for the emulator.
  std::vector<std::string> withPageSize(std::vector<std::string> env) const {
    if (!emulation().empty()) env.push_back("QEMU_PAGESIZE=" + std::to_string(GetParam()));
    return env;
  }

  // What the application says when it runs, installed at path.
  std::string runApp(const std::string& path) const {
    RunResult r = run({path}, {.env = withPageSize({})});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  std::string pageLine() const { return "page size " + std::to_string(GetParam()) + "\n"; }
};

TEST_P(BigApp, ExtractsByteForByte) {
  TempDir dir;
  RunResult r = run({installerPath("big-app"), "--extract", dir / "zunk"},
                    {.env = withPageSize({})});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(readFile(dir / "zunk") == bigAppBytes());
  EXPECT_EQ(modeOf(dir / "zunk"), 0755u);
  EXPECT_TRUE(filesStartingWith(dir.path(), ".zunk-update-").empty());
  EXPECT_EQ(runApp(dir / "zunk"), pageLine());
}

TEST_P(BigApp, InstallsByteForByte) {
  Sandbox box;
  RunResult r = run({installerPath("big-app")}, {.env = withPageSize(box.env(box.tools))});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, installSuccessText(box, false));
  EXPECT_TRUE(readFile(box.installed()) == bigAppBytes());
  EXPECT_EQ(modeOf(box.installed()), 0755u);
  EXPECT_TRUE(filesStartingWith(box.home + "/.local/bin", ".zunk-update-").empty());
  EXPECT_EQ(runApp(box.installed()), pageLine());
}

INSTANTIATE_TEST_SUITE_P(PageSizes, BigApp, ::testing::Values(4096, 16384, 65536),
                         [](const ::testing::TestParamInfo<long>& page) {
                           return std::to_string(page.param / 1024) + "KiB";
                         });

}  // namespace
}  // namespace zunk::testing
