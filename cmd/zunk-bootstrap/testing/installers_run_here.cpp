// Installers built for another machine run here as this machine's own do,
// through binfmt_misc and the emulator registered there. Where none is
// registered for them (binfmt_misc is not mounted, or may not be written
// here), no test of this program can run them: each skips and says why.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace zunk::testing {
namespace {

class InstallersRunHere : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string why = whyInstallersCannotRun();
    if (why.empty()) return;
    // GoogleTest then runs no test, but reports none as skipped: say it as
    // it would, for ctest to count the test as skipped.
    std::printf("[  SKIPPED ] %s\n", why.c_str());
    GTEST_SKIP() << why;
  }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new InstallersRunHere);

}  // namespace
}  // namespace zunk::testing
