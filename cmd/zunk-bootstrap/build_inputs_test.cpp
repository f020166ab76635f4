// What the build accepts as its inputs, and the payload it makes of them.

#include <gtest/gtest.h>

#include "test_support.h"

namespace zunk::testing {
namespace {

// CMake wraps its messages: runs of white space come back as one space.
RunResult checkInput(const std::string& kind, const std::string& file) {
  RunResult r =
      run({ZUNK_CMAKE_COMMAND, "-DKIND=" + kind, "-DFILE=" + file, "-P", ZUNK_CHECK_INPUTS});
  std::string flat;
  for (char c : r.err) {
    bool space = c == ' ' || c == '\n';
    if (!space) flat += c;
    else if (!flat.empty() && flat.back() != ' ') flat += ' ';
  }
  r.err = flat;
  return r;
}

// The start of a PNG file: signature and IHDR (its CRC is not looked at).
std::string pngHeader(unsigned width, unsigned height, int depth, int colour, int interlace) {
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (unsigned v : {width, height}) {
    for (int shift : {24, 16, 8, 0}) png += static_cast<char>((v >> shift) & 0xff);
  }
  png += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
  return png + "CRC!";
}

TEST(BuildInputs, TheIconMustBeA256SquareEightBitRgbaPngNotInterlaced) {
  struct Case {
    const char* name;
    std::string content;
    const char* complaint;  // nullptr: accepted
  } cases[] = {
      {"good", pngHeader(256, 256, 8, 6, 0), nullptr},
      {"small", pngHeader(128, 128, 8, 6, 0), "is 128x128, not 256x256"},
      {"wide", pngHeader(512, 256, 8, 6, 0), "is 512x256, not 256x256"},
      {"deep", pngHeader(256, 256, 16, 6, 0), "has 16 bits per sample, not 8"},
      {"rgb", pngHeader(256, 256, 8, 2, 0), "is not RGBA (PNG colour type 2, not 6)"},
      {"interlaced", pngHeader(256, 256, 8, 6, 1), "is interlaced"},
      {"jpeg", "\xff\xd8\xff\xe0 not a png at all, just bytes", "is not a PNG file"},
      {"short", "\x89PNG\r\n\x1a\n", "is not a PNG file (it ends before its header)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / c.name, c.content);
    RunResult r = checkInput("icon", dir / c.name);
    if (c.complaint == nullptr) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
    } else {
      EXPECT_NE(r.exitCode, 0);
      EXPECT_NE(r.err.find("ZUNK_ICON: " + (dir / c.name) + " " + c.complaint), std::string::npos)
          << r.err;
    }
  }
  EXPECT_NE(checkInput("icon", dir / "absent").err.find("does not exist"), std::string::npos);
}

TEST(BuildInputs, TheApplicationMustBeElfAndAReadyPayloadGzip) {
  TempDir dir;
  writeFile(dir / "script", "#!/bin/sh\necho not an executable\n");
  EXPECT_NE(checkInput("app", dir / "script").err.find("is not an ELF executable"),
            std::string::npos);
  EXPECT_EQ(checkInput("app", ZUNK_STANDIN).exitCode, 0);
  EXPECT_NE(checkInput("payload", ZUNK_STANDIN).err.find("is not a gzip stream"),
            std::string::npos);
  writeFile(dir / "empty", "");
  EXPECT_NE(checkInput("payload", dir / "empty").err.find("is empty"), std::string::npos);
}

TEST(BuildInputs, ThePayloadIsReproducibleAndNamedZunkWithTheGivenTime) {
  TempDir dir;
  for (const char* name : {"a.gz", "b.gz"}) {
    RunResult r = run({ZUNK_COMPRESS_PAYLOAD, ZUNK_STANDIN, dir / name, "1700000000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const std::string payload = readFile(dir / "a.gz");
  EXPECT_TRUE(payload == readFile(dir / "b.gz"));
  // 1f 8b, deflate, FNAME; MTIME 1700000000 little-endian; XFL 2; OS 3; "zunk".
  EXPECT_EQ(payload.substr(0, 15), std::string("\x1f\x8b\x08\x08\x00\xf1\x53\x65\x02\x03zunk\0", 15));
  EXPECT_FALSE(exists(dir / "a.gz.partial"));
}

}  // namespace
}  // namespace zunk::testing
