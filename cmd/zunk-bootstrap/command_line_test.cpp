/*
 * Checks extractionTarget against a table of argument lists: only an exact "--extract" in first
 * place followed by a path selects extraction, and that path may even be empty.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace zunk {
namespace {

TEST(ExtractionTarget, OnlyExtractFollowedByAPathSelectsExtraction) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<std::string> target;
  } cases[] = {
      {{"zunk-bootstrap"}, std::nullopt},
      {{"zunk-bootstrap", "--extract"}, std::nullopt},
      {{"zunk-bootstrap", "--extract", "/tmp/z"}, "/tmp/z"},
      {{"zunk-bootstrap", "--extract", "/tmp/z", "/tmp/ignored"}, "/tmp/z"},
      {{"zunk-bootstrap", "--extract", ""}, ""},
      {{"zunk-bootstrap", "--extract=/tmp/z"}, std::nullopt},
      {{"zunk-bootstrap", "-extract", "/tmp/z"}, std::nullopt},
      {{"zunk-bootstrap", "--help"}, std::nullopt},
      {{"zunk-bootstrap", "/tmp/z", "--extract"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The message names argv[1] so that a failing row can be found; a lone program name prints as
    // empty.
    EXPECT_EQ(extractionTarget(c.argv), c.target)
        << "argv[1]: " << (c.argv.size() > 1 ? c.argv[1] : "");
  }
}

}  // namespace
}  // namespace zunk
