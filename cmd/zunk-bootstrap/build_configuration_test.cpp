// The build as a release pipeline meets it: CMake run on small inputs in
// throwaway build trees, checking which step refuses what (configure or
// build), that the message names the variable, and that a good input still
// gives a working installer. The trees are configured as the build under
// test was: for its machine, with its toolchain file where it has one.

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payload_index.h"
#include "test_support.h"

namespace zunk::testing {
namespace {

// CMake compiles, and the machine may be busy: far longer than a program.
constexpr int kCmakeTimeoutMs = 15 * 60 * 1000;

const std::string kDefaultIcon = ZUNK_SOURCE_ROOT "/cmd/zunk-bootstrap/assets/zunk.png";

// CMake wraps its messages: runs of white space come back as one space.
std::string flatten(const std::string& text) {
  std::string flat;
  for (char c : text) {
    bool space = c == ' ' || c == '\n';
    if (!space) flat += c;
    else if (!flat.empty() && flat.back() != ' ') flat += ' ';
  }
  return flat;
}

std::vector<std::string> cmakeEnv(const std::vector<std::string>& extra = {}) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
                                  "HOME=/nonexistent"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A cross build's toolchain file, or "" for a native build.
constexpr std::string_view kToolchainFile = ZUNK_TOOLCHAIN_FILE;

// The arguments that configure a tree as the build under test: its generator,
// compiler and toolchain file.
std::vector<std::string> configuration(const std::string& buildDir) {
  std::vector<std::string> argv = {
      ZUNK_CMAKE_COMMAND, "-S", ZUNK_SOURCE_ROOT, "-B",
      buildDir,           "-G", ZUNK_GENERATOR,   "-DCMAKE_CXX_COMPILER=" ZUNK_CXX_COMPILER};
  if (!kToolchainFile.empty()) {
    argv.push_back("-DCMAKE_TOOLCHAIN_FILE=" + std::string(kToolchainFile));
  }
  return argv;
}

RunResult configure(const std::string& buildDir, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = configuration(buildDir);
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv, {.env = cmakeEnv(env), .timeoutMs = kCmakeTimeoutMs});
  r.err = flatten(r.out + r.err);
  return r;
}

// Every input given afresh, so one build tree serves a whole table of cases.
std::vector<std::string> inputs(const std::string& app, const std::string& payload = "",
                                const std::string& icon = kDefaultIcon) {
  return {"-DZUNK_APP=" + app, "-DZUNK_PAYLOAD=" + payload, "-DZUNK_ICON=" + icon,
          "-DSOURCE_DATE_EPOCH="};
}

RunResult build(const std::string& buildDir, const std::string& target = "",
                const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {ZUNK_CMAKE_COMMAND, "--build", buildDir, "-j2"};
  if (!target.empty()) argv.insert(argv.end(), {"--target", target});
  RunResult r = run(argv, {.env = cmakeEnv(env), .timeoutMs = kCmakeTimeoutMs});
  r.err = flatten(r.out + r.err);
  return r;
}

std::string withByte(std::string bytes, size_t at, char value) {
  bytes.at(at) = value;
  return bytes;
}

void putBe32(std::string& out, uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((v >> shift) & 0xff);
}

void addChunk(std::string& png, const std::string& type, const std::string& data) {
  putBe32(png, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  putBe32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

// A 256x256 RGBA PNG with intact chunks whose image data holds `rows` rows.
std::string pngWithRows(size_t rows) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  putBe32(header, 256);
  putBe32(header, 256);
  header += std::string("\x08\x06\x00\x00\x00", 5);
  addChunk(png, "IHDR", header);
  const std::string image(rows * (1 + 256 * 4), '\0');
  std::string packed(compressBound(static_cast<uLong>(image.size())), '\0');
  uLongf packedSize = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
           reinterpret_cast<const Bytef*>(image.data()), static_cast<uLong>(image.size()));
  packed.resize(packedSize);
  addChunk(png, "IDAT", packed);
  addChunk(png, "IEND", "");
  return png;
}

// The time in the header of a payload's first member.
uint32_t mtimeOf(const std::string& payload) {
  return decodeMemberHeader(
             {reinterpret_cast<const unsigned char*>(payload.data()), payload.size()})
      ->mtime;
}

// A build tree configured once, with the stand-in as the application.
struct ConfiguredTree {
  ConfiguredTree() : tree(dir / "build") {
    RunResult r = configure(tree, inputs(ZUNK_STANDIN));
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  TempDir dir;
  std::string tree;
};

TEST(BuildConfiguration, ConfigureRefusesWhatCannotBuildNamingTheVariable) {
  ConfiguredTree t;
  const std::string& dir = t.dir.path();
  writeFile(dir + "/semi;colon", readFile(ZUNK_STANDIN), 0755);
  writeFile(dir + "/semi;colon.png", iconBytes());
  writeFile(dir + "/payload.gz", "\x1f\x8b\x08 and the rest");
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string complaint;  // "": configures
    std::string tree = "";  // "": the tree configured above
  } cases[] = {
      {"epoch not a number",
       inputs(ZUNK_STANDIN),
       {"SOURCE_DATE_EPOCH=abc"},
       "SOURCE_DATE_EPOCH is \"abc\": it must be a whole number of seconds from 0 to 4294967295"},
      {"epoch negative",
       inputs(ZUNK_STANDIN),
       {"SOURCE_DATE_EPOCH=-1"},
       "SOURCE_DATE_EPOCH is \"-1\""},
      {"epoch past 32 bits",
       inputs(ZUNK_STANDIN),
       {"SOURCE_DATE_EPOCH=4294967296"},
       "SOURCE_DATE_EPOCH is \"4294967296\""},
      {"epoch with a space",
       inputs(ZUNK_STANDIN),
       {"SOURCE_DATE_EPOCH= 5"},
       "SOURCE_DATE_EPOCH is \" 5\""},
      {"epoch with a sign",
       inputs(ZUNK_STANDIN),
       {"SOURCE_DATE_EPOCH=+5"},
       "SOURCE_DATE_EPOCH is \"+5\""},
      {"epoch given with -D",
       [] {
         std::vector<std::string> a = inputs(ZUNK_STANDIN);
         a.back() = "-DSOURCE_DATE_EPOCH=1e9";
         return a;
       }(),
       {},
       "SOURCE_DATE_EPOCH is \"1e9\""},
      {"epoch empty", inputs(ZUNK_STANDIN), {"SOURCE_DATE_EPOCH="}, ""},
      {"epoch largest", inputs(ZUNK_STANDIN), {"SOURCE_DATE_EPOCH=4294967295"}, ""},
      // CMake has already made each half of the list a path of its own.
      {"semicolon in the application's path",
       inputs(dir + "/semi;colon"),
       {},
       "ZUNK_APP: \"" + dir + "/semi;"},
      {"semicolon in the icon's path",
       inputs(ZUNK_STANDIN, "", dir + "/semi;colon.png"),
       {},
       "ZUNK_ICON: \"" + dir + "/semi;"},
      {"make variable in the application's path",
       inputs(dir + "/$(HOME)"),
       {},
       "ZUNK_APP: \"" + dir + "/$(HOME)\" contains '$', which the build cannot carry"},
      {"hash in the build tree's path",
       inputs(ZUNK_STANDIN),
       {},
       "CMAKE_BINARY_DIR: \"" + dir + "/b#1\" contains '#'",
       dir + "/b#1"},
      {"double quote in the build tree's path",
       inputs(ZUNK_STANDIN),
       {},
       "CMAKE_BINARY_DIR: \"" + dir + "/b\"1\" contains '\"'",
       dir + "/b\"1"},
      {"application missing",
       inputs(dir + "/absent"),
       {},
       "ZUNK_APP: " + dir + "/absent does not exist"},
      {"application and payload",
       inputs(ZUNK_STANDIN, dir + "/payload.gz"),
       {},
       "Set ZUNK_APP or ZUNK_PAYLOAD, not both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = configure(c.tree.empty() ? t.tree : c.tree, c.args, c.env);
    if (c.complaint.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
    } else {
      EXPECT_NE(r.exitCode, 0);
      EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
    }
  }
}

TEST(BuildConfiguration, AnInputThatCannotBeReadIsSaidToBeUnreadable) {
  TempDir dir;
  writeFile(dir / "app", readFile(ZUNK_STANDIN), 0);
  std::vector<std::string> argv = configuration(dir / "build");
  argv.push_back("-DZUNK_APP=" + (dir / "app"));
  if (::geteuid() == 0) {
    // Root reads everything: configure as nobody, in a tree nobody owns.
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
    std::vector<std::string> probe = asNobody;
    probe.insert(probe.end(), {"/bin/sh", "-c", "test -r \"$0/CMakeLists.txt\"", ZUNK_SOURCE_ROOT});
    if (run(probe).exitCode != 0) GTEST_SKIP() << "nobody cannot read the sources here";
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    argv.insert(argv.begin(), asNobody.begin(), asNobody.end());
  }
  RunResult r = run(argv, {.env = cmakeEnv(), .timeoutMs = kCmakeTimeoutMs});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(flatten(r.err).find("ZUNK_APP: " + (dir / "app") + " cannot be read"),
            std::string::npos)
      << r.err;
}

TEST(BuildConfiguration, OnlyACompilerThatCanBuildItIsAccepted) {
  const std::string oldClang = "/usr/bin/clang++-14";
  if (!exists(oldClang)) GTEST_SKIP() << "no clang 14 here to try";
  TempDir dir;
  RunResult r = run({ZUNK_CMAKE_COMMAND, "-S", ZUNK_SOURCE_ROOT, "-B", dir / "build", "-G",
                     ZUNK_GENERATOR, "-DCMAKE_CXX_COMPILER=" + oldClang},
                    {.env = cmakeEnv(), .timeoutMs = kCmakeTimeoutMs});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(flatten(r.err).find("The C++ compiler " + oldClang + " is Clang 14."),
            std::string::npos)
      << r.err;
  EXPECT_NE(flatten(r.err).find("Use GCC 12 or newer, or clang 19 or newer"), std::string::npos);
}

TEST(BuildConfiguration, InputsBrokenInsideStopTheBuildNamingTheVariable) {
  ConfiguredTree t;
  const std::string& dir = t.dir.path();
  const std::string standin = readFile(ZUNK_STANDIN);
  // A program for another machine than the installers': this test's own
  // where they are for another one, else the stand-in marked as aarch64's.
  const int otherMachine = ZUNK_TARGET_ELF_MACHINE == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  const std::string otherProgram = emulation().empty()
                                       ? withByte(standin, 18, static_cast<char>(otherMachine))
                                       : readFile("/proc/self/exe");
  const std::string goodPayload = readFile(ZUNK_TEST_PAYLOADS "/standin.gz");
  const std::string icon = iconBytes();
  // An odd but carried path: the good cases live under it.
  const std::string odd = dir + "/odd \"name\" 'with' (all) & that:";
  ::mkdir(odd.c_str(), 0755);
  writeFile(odd + "/app", standin, 0755);
  writeFile(odd + "/icon.png", icon);

  // A payload whose first member's index is off by one byte.
  ASSERT_EQ(run({ZUNK_COMPRESS_PAYLOAD, ZUNK_STANDIN, dir + "/indexed.gz", "0"}).exitCode, 0);
  std::string wrongIndex = readFile(dir + "/indexed.gz");
  const std::span<unsigned char> bytes(reinterpret_cast<unsigned char*>(wrongIndex.data()),
                                       wrongIndex.size());
  const MemberHeader first = *decodeMemberHeader(bytes);
  encodeIndexedHeader({true, first.mtime, {first.index->memberSize + 1, first.index->expandedSize}},
                      bytes);

  const struct File {
    const char* name;
    std::string content;
  } files[] = {
      {"bad-crc.gz", readFile(ZUNK_TEST_PAYLOADS "/bad-crc.gz")},
      {"truncated.gz", readFile(ZUNK_TEST_PAYLOADS "/truncated.gz")},
      {"garbage.gz", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff\xff\xff garbage", 20)},
      {"magic-only.gz", "\x1f\x8b\x08"},
      {"trailing.gz", goodPayload + std::string(16, '\0')},
      {"wrong-index.gz", wrongIndex},
      {"two-indexes.gz", readFile(ZUNK_TEST_PAYLOADS "/indexed-two-subfields.gz")},
      {"cut.png", icon.substr(0, 200)},
      {"corrupt.png",
       withByte(icon, icon.size() / 2, static_cast<char>(icon[icon.size() / 2] ^ 0x40))},
      {"short.png", pngWithRows(255)},
      {"elf-magic-only",
       "\x7f"
       "ELF"},
      {"other-machine", otherProgram},
      {"unreadable-dynamic", withDynamicSegmentPastItsEnd(standin)},
  };
  for (const File& f : files) writeFile(dir + "/" + f.name, f.content, 0755);

  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string complaint;  // "": builds
  } cases[] = {
      {"good application and icon at an odd path", inputs(odd + "/app", "", odd + "/icon.png"), ""},
      {"good ready payload", inputs("", ZUNK_TEST_PAYLOADS "/standin.gz"), ""},
      {"payload with a wrong CRC", inputs("", dir + "/bad-crc.gz"),
       "ZUNK_PAYLOAD: " + dir +
           "/bad-crc.gz is not a valid gzip stream: member 1: its CRC-32 does "
           "not match its data"},
      {"truncated payload", inputs("", dir + "/truncated.gz"),
       "ZUNK_PAYLOAD: " + dir +
           "/truncated.gz is not a valid gzip stream: it ends inside member 1"},
      {"payload of garbage deflate data", inputs("", dir + "/garbage.gz"),
       "ZUNK_PAYLOAD: " + dir + "/garbage.gz is not a valid gzip stream: member 1:"},
      {"payload of the gzip magic alone", inputs("", dir + "/magic-only.gz"),
       "ZUNK_PAYLOAD: " + dir +
           "/magic-only.gz is not a valid gzip stream: it ends inside member 1"},
      {"payload with zeros after it", inputs("", dir + "/trailing.gz"),
       "ZUNK_PAYLOAD: " + dir +
           "/trailing.gz is not a valid gzip stream: the bytes after member 1 "
           "do not start another member"},
      {"payload with a wrong index", inputs("", dir + "/wrong-index.gz"),
       "ZUNK_PAYLOAD: " + dir +
           "/wrong-index.gz is not a valid gzip stream: member 1: its index says"},
      // The installer reads it (as any gzip stream), but not as the release
      // engineer meant it to be read.
      {"payload with two index subfields in a member", inputs("", dir + "/two-indexes.gz"),
       "ZUNK_PAYLOAD: " + dir +
           "/two-indexes.gz is not a valid gzip stream: member 1: it has 2 index subfields"},
      {"icon cut short", inputs(ZUNK_STANDIN, "", dir + "/cut.png"),
       "ZUNK_ICON: " + dir + "/cut.png is not a valid PNG file: it ends inside its IDAT chunk"},
      {"icon with a corrupt chunk", inputs(ZUNK_STANDIN, "", dir + "/corrupt.png"),
       "ZUNK_ICON: " + dir +
           "/corrupt.png is not a valid PNG file: its IDAT chunk has a wrong CRC"},
      {"icon one row short", inputs(ZUNK_STANDIN, "", dir + "/short.png"),
       "ZUNK_ICON: " + dir +
           "/short.png is not a valid PNG file: its image data inflates to 261375 bytes"},
      {"application of the ELF magic alone", inputs(dir + "/elf-magic-only"),
       "ZUNK_APP: " + dir +
           "/elf-magic-only is not an " ZUNK_TARGET_MACHINE
           " ELF executable: it ends inside its ELF header"},
      {"application for another machine", inputs(dir + "/other-machine"),
       "ZUNK_APP: " + dir +
           "/other-machine is not an " ZUNK_TARGET_MACHINE " ELF executable: it is for machine " +
           std::to_string(otherMachine) + ", not " ZUNK_TARGET_MACHINE " (" +
           std::to_string(ZUNK_TARGET_ELF_MACHINE) + ")"},
      {"application whose dynamic segment cannot be read", inputs(dir + "/unreadable-dynamic"),
       "ZUNK_APP: " + dir +
           "/unreadable-dynamic has a dynamic segment that cannot be read: it ends inside its "
           "dynamic segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = configure(t.tree, c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = build(t.tree, "zunk-payload");
    if (c.complaint.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
    } else {
      EXPECT_NE(r.exitCode, 0);
      EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
    }
  }
}

TEST(BuildConfiguration, DebugBuildsInTwoDirectoriesGiveTheSameBytes) {
  // A build's program with debug information: natively, check-inputs; in a
  // cross build, whose check-inputs is built in its native tree, the
  // payload's reading as it is built for the installers' machine.
  const auto [target, file] =
      kToolchainFile.empty() ? std::pair("check-inputs", "/tools/check-inputs/check-inputs")
                             : std::pair("zunk_payload", "/cmd/zunk-bootstrap/libzunk_payload.a");
  TempDir dir;
  // Directories of different lengths and odd names, so no path can hide.
  const std::string trees[] = {dir / "a", dir / "a much longer (and odd) 'build' tree"};
  for (const std::string& tree : trees) {
    RunResult r = configure(tree,
                            {"-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DZUNK_APP=" ZUNK_STANDIN});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = build(tree, target);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const std::string built = readFile(trees[0] + file);
  EXPECT_FALSE(built.empty()) << trees[0] + file;
  EXPECT_TRUE(built == readFile(trees[1] + file));
}

// The one full build: a release installer from an application, its time,
// its installation, and a rebuild after the application changed.
TEST(BuildConfiguration, AReleaseBuildWorksFollowsContentAndKeepsItsTime) {
  if (std::string why = whyInstallersCannotRun(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  // Inputs at a path with every kind of character the build must quote.
  const std::string inputs = dir / "in (odd) #1 \"q\" 'x' & y: %z";
  ::mkdir(inputs.c_str(), 0755);
  const std::string tree = dir / "build", app = inputs + "/app", icon = inputs + "/icon.png";
  const std::string installer = tree + "/zunk-bootstrap",
                    payload = tree + "/cmd/zunk-bootstrap/zunk.gz";
  writeFile(app, standinBytes(), 0755);
  writeFile(icon, iconBytes());
  RunResult r = configure(tree, {"-DZUNK_APP=" + app, "-DZUNK_ICON=" + icon},
                          {"SOURCE_DATE_EPOCH=1800000000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = build(tree, "", {"SOURCE_DATE_EPOCH=1800000000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(mtimeOf(readFile(payload)), 1800000000u);
  EXPECT_FALSE(exists(tree + "/standin")) << "the stand-in is built though it is not embedded";

  r = run({installer, "--extract", dir / "out"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(readFile(dir / "out") == standinBytes());

  r = run({ZUNK_CMAKE_COMMAND, "--install", tree, "--prefix", dir / "prefix"},
          {.env = cmakeEnv(), .timeoutMs = kCmakeTimeoutMs});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(readFile(dir / "prefix/bin/zunk-bootstrap") == readFile(installer));

  // A different application with an older time, as cp -p or a restored
  // artifact gives; then a configure without SOURCE_DATE_EPOCH.
  const std::string changed = standinBytes() + "a trailing change";
  writeFile(app, changed, 0755);
  const timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, app.c_str(), old, 0), 0);
  r = run({ZUNK_CMAKE_COMMAND, tree}, {.env = cmakeEnv(), .timeoutMs = kCmakeTimeoutMs});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = build(tree);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = run({installer, "--extract", dir / "out"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(readFile(dir / "out") == changed)
      << "the installer still carries the old application";
  EXPECT_EQ(mtimeOf(readFile(payload)), 1800000000u);
}

}  // namespace
}  // namespace zunk::testing
