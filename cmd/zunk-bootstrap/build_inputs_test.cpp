// What the build accepts as its inputs, and the payload it makes of them.

#include <elf.h>
#include <signal.h>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "payload_index.h"
#include "test_support.h"

namespace zunk::testing {
namespace {

// CMake wraps its messages: runs of white space come back as one space.
RunResult checkInput(const std::string& kind, const std::string& file) {
  // Runs check-inputs as a CMake script with -P, handing it the input's kind and path as -D
  // variables; the exit code and standard error come back for the test to judge.
  RunResult r =
      run({ZUNK_CMAKE_COMMAND, "-DKIND=" + kind, "-DFILE=" + file, "-P", ZUNK_CHECK_INPUTS});
  // Each space or newline starts a run that collapses to one space, and white space at the very
  // start is dropped: "a\n  b" becomes "a b", so a complaint CMake split across lines is found by
  // one find.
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
  // The IHDR length, 13, as four big-endian bytes: width and height (8), then the five one-byte
  // fields below.
  png += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (unsigned v : {width, height}) {
    // Big-endian, high byte first: 256 gives 00 00 01 00.
    for (int shift : {24, 16, 8, 0}) png += static_cast<char>((v >> shift) & 0xff);
  }
  // Bit depth, colour type, compression method 0, filter method 0, then the interlace method.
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
  // Each case is written under its own name, so the path quoted in a complaint also tells which
  // case produced it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / c.name, c.content);
    RunResult r = checkInput("icon", dir / c.name);
    if (c.complaint == nullptr) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
    } else {
      EXPECT_NE(r.exitCode, 0);
      // The complaint must read as the variable's name, the path, one space, then the case's own
      // words.
      EXPECT_NE(r.err.find("ZUNK_ICON: " + (dir / c.name) + " " + c.complaint), std::string::npos)
          << r.err;
    }
  }
  // A path with no file behind it is refused by its own message, apart from the checks of content.
  EXPECT_NE(checkInput("icon", dir / "absent").err.find("does not exist"), std::string::npos);
}

TEST(BuildInputs, TheApplicationMustBeElfAndAReadyPayloadGzip) {
  TempDir dir;
  // A script that starts with #! is not taken as a program.
  writeFile(dir / "script", "#!/bin/sh\necho not an executable\n");
  EXPECT_NE(checkInput("app", dir / "script").err.find("is not an ELF executable"),
            std::string::npos);
  EXPECT_EQ(checkInput("app", ZUNK_STANDIN).exitCode, 0);
  EXPECT_NE(checkInput("payload", ZUNK_STANDIN).err.find("is not a gzip stream"),
            std::string::npos);
  writeFile(dir / "empty", "");
  EXPECT_NE(checkInput("payload", dir / "empty").err.find("is empty"), std::string::npos);
}

// What the installer's table of the application's needs says, written by
// check-inputs from the application or from the payload made of it: the same
// bytes for the same program, an empty table for a static one, and a
// dynamic segment that cannot be read stops the build.
TEST(BuildInputs, TheTableOfNeedsIsReadFromTheApplicationOrItsPayloadAlike) {
  TempDir dir;
  // Writes the table to dir/out; on failure it returns "" so the comparisons below fail instead of
  // reading a file that was never written.
  auto table = [&](const std::string& kind, const std::string& input, const std::string& out) {
    RunResult r = run({ZUNK_CHECK_INPUTS_TOOL, kind, input, ZUNK_TARGET_MACHINE, dir / out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0 ? readFile(dir / out) : "";
  };
  ASSERT_EQ(run({ZUNK_COMPRESS_PAYLOAD, ZUNK_STANDIN, dir / "standin.gz", "0"}).exitCode, 0);
  const std::string fromApp = table("needs", ZUNK_STANDIN, "app.cpp");
  // The same bytes must come from the payload, and again from a second run on the application.
  EXPECT_EQ(table("needs-payload", dir / "standin.gz", "payload.cpp"), fromApp);
  EXPECT_EQ(table("needs", ZUNK_STANDIN, "again.cpp"), fromApp);
  EXPECT_NE(fromApp.find(".loader = \"/lib"), std::string::npos) << fromApp;
  EXPECT_NE(fromApp.find("{\"libc.so.6\", kVersions"), std::string::npos) << fromApp;
  EXPECT_NE(fromApp.find("\"GLIBC_2."), std::string::npos) << fromApp;

  // The big application gives a table with no loader and no libraries, as for a static program.
  const std::string fromStatic = table("needs", ZUNK_BIG_APP, "static.cpp");
  EXPECT_NE(fromStatic.find(".loader = \"\",\n    .libraries = {},"), std::string::npos)
      << fromStatic;

  writeFile(dir / "broken", withDynamicSegmentPastItsEnd(readFile(ZUNK_STANDIN)), 0755);
  RunResult r = run(
      {ZUNK_CHECK_INPUTS_TOOL, "needs", dir / "broken", ZUNK_TARGET_MACHINE, dir / "broken.cpp"});
  // Exit status 1 with exactly one line naming ZUNK_APP, and no output file left behind.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ZUNK_APP: " + (dir / "broken") +
                       " has a dynamic segment that cannot be read: it ends inside its dynamic "
                       "segment\n");
  EXPECT_FALSE(exists(dir / "broken.cpp"));
}

// One LOAD segment's p_align, p_offset and p_vaddr; elfWithLoads leaves every other program-header
// field zero.
struct Load {
  uint64_t align, offset, address;
};

// A position-independent ELF file for machine that is all headers: the ELF
// header, then one program header for each of loads.
std::string elfWithLoads(uint16_t machine, const std::vector<Load>& loads) {
  // Value-initialised, so the fields not set below stay zero.
  Elf64_Ehdr h{};
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS64;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = ET_DYN;
  h.e_machine = machine;
  h.e_version = EV_CURRENT;
  // The program headers follow the ELF header at once, 64 bytes in for ELF64.
  h.e_phoff = sizeof h;
  h.e_ehsize = sizeof h;
  h.e_phentsize = sizeof(Elf64_Phdr);
  h.e_phnum = static_cast<uint16_t>(loads.size());
  std::string elf(reinterpret_cast<const char*>(&h), sizeof h);
  for (const Load& load : loads) {
    Elf64_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_align = load.align;
    ph.p_offset = load.offset;
    // p_paddr copies p_vaddr; the file and memory sizes stay zero.
    ph.p_vaddr = ph.p_paddr = load.address;
    elf.append(reinterpret_cast<const char*>(&ph), sizeof ph);
  }
  return elf;
}

// The build's last check of each installer: its LOAD segments must map with
// every page size of its machine, whatever machine the check runs on.
TEST(BuildInputs, AnInstallerMustLoadWithEveryPageSizeOfItsMachine) {
  // In the accepted aarch64 case offset 0x1f3a0 and address 0x2f3a0 agree modulo 0x10000 (both
  // 0xf3a0); in the refused one 0x1f3a0 and 0x203a0 give 0xf3a0 and 0x3a0. An x86-64 file aligned
  // to 64 KiB passes, being a multiple of its 4096-byte pages.
  const struct Case {
    const char* name;
    const char* machine;  // as the build names it
    std::string elf;
    std::string complaint;  // "": accepted
  } cases[] = {
      {"aarch64, aligned to 64 KiB", "aarch64",
       elfWithLoads(EM_AARCH64, {{0x10000, 0, 0}, {0x10000, 0x1f3a0, 0x2f3a0}}), ""},
      {"aarch64, aligned to 4 KiB, as for x86-64", "aarch64",
       elfWithLoads(EM_AARCH64, {{0x10000, 0, 0}, {0x1000, 0x1f3a0, 0x2f3a0}}),
       "does not load with 65536-byte pages: its LOAD segment 1 is aligned to 4096 bytes, not to "
       "a multiple of 65536"},
      {"aarch64, at another place within its page than in the file", "aarch64",
       elfWithLoads(EM_AARCH64, {{0x10000, 0x1f3a0, 0x1f3a0 + 0x1000}}),
       "does not load with 65536-byte pages: its LOAD segment 0 lies at a different place within "
       "its page in memory than in the file"},
      {"aarch64, no alignment", "aarch64", elfWithLoads(EM_AARCH64, {{0, 0, 0}}),
       "its LOAD segment 0 is aligned to 0 bytes"},
      {"x86-64, aligned to 4 KiB", "x86-64",
       elfWithLoads(EM_X86_64, {{0x1000, 0, 0}, {0x1000, 0x1f3a0, 0x2f3a0}}), ""},
      {"x86-64, aligned to 64 KiB", "x86-64", elfWithLoads(EM_X86_64, {{0x10000, 0, 0}}), ""},
      {"an x86-64 installer in an aarch64 build", "aarch64",
       elfWithLoads(EM_X86_64, {{0x10000, 0, 0}}),
       "is not an aarch64 ELF executable: it is for machine 62, not aarch64 (183)"},
      {"an aarch64 installer in an x86-64 build", "x86-64",
       elfWithLoads(EM_AARCH64, {{0x10000, 0, 0}}),
       "is not an x86-64 ELF executable: it is for machine 183, not x86-64 (62)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same file, so each complaint quotes the same path.
    writeFile(dir / "installer", c.elf, 0755);
    RunResult r = run({ZUNK_CHECK_INPUTS_TOOL, "installer", dir / "installer", c.machine});
    if (c.complaint.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exitCode, 1);
      // A failure names the tool and the file, then a space, before the reason.
      EXPECT_TRUE(r.err.starts_with("check-inputs: " + (dir / "installer") + " ")) << r.err;
      EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
    }
  }
  // A machine the tool does not know is refused with the two it accepts.
  RunResult r = run({ZUNK_CHECK_INPUTS_TOOL, "installer", dir / "installer", "riscv64"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "check-inputs: unknown machine riscv64 (x86-64 or aarch64)\n");
}

TEST(BuildInputs, ThePayloadIsReproducibleAndNamedZunkWithTheGivenTime) {
  TempDir dir;
  // Two runs on the same input and time must give identical bytes.
  for (const char* name : {"a.gz", "b.gz"}) {
    RunResult r = run({ZUNK_COMPRESS_PAYLOAD, ZUNK_STANDIN, dir / name, "1700000000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const std::string payload = readFile(dir / "a.gz");
  EXPECT_TRUE(payload == readFile(dir / "b.gz"));
  // 1f 8b, deflate, FEXTRA|FNAME; MTIME 1700000000 little-endian; XFL 2; OS 3;
  // XLEN 12 and the index subfield "ZI" of 8 bytes; after it, "zunk".
  EXPECT_EQ(payload.substr(0, 16),
            std::string("\x1f\x8b\x08\x0c\x00\xf1\x53\x65\x02\x03\x0c\x00ZI\x08\x00", 16));
  // The 10-byte header, XLEN's 2 bytes and the 12-byte extra field end at offset 24, where the
  // NUL-terminated name begins.
  EXPECT_EQ(payload.substr(24, 5), std::string("zunk\0", 5));
  // The compressor leaves no .partial file beside its output.
  EXPECT_FALSE(exists(dir / "a.gz.partial"));
}

uint32_t le32(const std::string& s, size_t at) {
  // Four little-endian bytes at offset at; used to read a member's ISIZE.
  return loadLe32(reinterpret_cast<const unsigned char*>(s.data() + at));
}

// Inflates one gzip member on its own; "" unless it ends exactly at its end.
std::optional<std::string> inflateMember(std::string_view member) {
  z_stream s{};
  // 16 + MAX_WBITS makes zlib expect a gzip header and trailer.
  if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  // Twice a member's most expanded bytes; a member that inflates to more runs out of room and is
  // rejected below.
  std::string out(2 * kIndexedMemberExpandedSize, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  s.avail_in = static_cast<uInt>(member.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  // Z_STREAM_END with no input left means the trailer ended exactly at the slice's end; leftover
  // bytes or a member cut short both give nullopt.
  const bool whole = status == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  if (!whole) return std::nullopt;
  return out;
}

// Bytes that compress somewhat, like code: runs of a few values among noise.
std::string applicationLike(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    // A linear congruential step from a fixed seed, so every call gives the same bytes.
    state = state * 1103515245 + 12345;
    // Bytes in even 4096-byte blocks take 7 values and compress well; odd ones take 251 and hardly
    // do: i = 5000 lies in block 1, so its byte is taken mod 251.
    bytes[i] = static_cast<char>((state >> 16) % ((i / 4096) % 2 == 0 ? 7 : 251));
  }
  return bytes;
}

TEST(BuildInputs, ThePayloadIsIndexedMembersOfOneMebibyteWhateverTheThreads) {
  constexpr size_t kBlock = kIndexedMemberExpandedSize;
  const struct Case {
    const char* name;
    size_t size;
  } cases[] = {
      {"empty", 0},
      {"one byte", 1},
      {"exactly one block", kBlock},
      {"one block and a byte", kBlock + 1},
      {"two and a half blocks", kBlock * 5 / 2},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = applicationLike(c.size);
    writeFile(dir / "app", input);
    RunResult r = run({ZUNK_COMPRESS_PAYLOAD, dir / "app", dir / "default.gz", "1800000000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string payload = readFile(dir / "default.gz");
    // With 1 and with 3 threads the payload must match the default run byte for byte.
    for (const char* threads : {"1", "3"}) {
      r = run(
          {ZUNK_COMPRESS_PAYLOAD, "--threads", threads, dir / "app", dir / "n.gz", "1800000000"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(readFile(dir / "n.gz") == payload) << threads << " threads";
    }

    // Walk the stream by its index alone; each member must decode by itself
    // to its block of the input.
    size_t at = 0, expanded = 0, members = 0;
    while (at < payload.size()) {
      SCOPED_TRACE("member " + std::to_string(members));
      const bool first = members == 0;
      // The first member has flags 0x0c, extra field and name; later ones 0x04, the extra field
      // only.
      EXPECT_EQ(payload.substr(at, 4), std::string("\x1f\x8b\x08", 3) + (first ? '\x0c' : '\x04'));
      // XFL 2, OS 3, XLEN 12, then the index subfield ZI of length 8.
      EXPECT_EQ(payload.substr(at + 8, 8), std::string("\x02\x03\x0c\x00ZI\x08\x00", 8));
      const std::optional<MemberHeader> header = decodeMemberHeader(
          {reinterpret_cast<const unsigned char*>(payload.data() + at), payload.size() - at});
      ASSERT_TRUE(header && header->index);
      EXPECT_EQ(header->mtime, first ? 1800000000u : 0u);
      EXPECT_EQ(header->name, first ? "zunk" : "");
      // The first member's data follows "zunk\0" at 24 + 5 = 29; other members' data starts right
      // after the extra field.
      EXPECT_EQ(header->dataOffset, first ? 29u : 24u);
      const uint32_t memberSize = header->index->memberSize;
      const uint32_t expandedSize = header->index->expandedSize;
      // Stops the case before a member size that overruns the stream is used to slice it.
      ASSERT_LE(memberSize, payload.size() - at);
      // Every member holds a full block but the last, which holds the rest; 2.5 blocks end with a
      // member of half a block.
      EXPECT_EQ(expandedSize, std::min(kBlock, c.size - expanded));
      // The gzip trailer's last four bytes, ISIZE, must agree with the index's expanded size.
      EXPECT_EQ(le32(payload, at + memberSize - 4), expandedSize);  // ISIZE
      std::optional<std::string> block =
          inflateMember(std::string_view(payload).substr(at, memberSize));
      ASSERT_TRUE(block.has_value());
      EXPECT_TRUE(*block == input.substr(expanded, expandedSize));
      at += memberSize;
      expanded += expandedSize;
      ++members;
    }
    EXPECT_EQ(expanded, c.size);
    // The number of members is the size divided by kBlock, rounded up, but at least one: 2.5
    // blocks give 3, an empty input gives 1.
    EXPECT_EQ(members, std::max<size_t>(1, (c.size + kBlock - 1) / kBlock));

    // Any gzip reader takes it as one stream.
    r = run({"/bin/gzip", "-dc", dir / "default.gz"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == input);
  }
}

TEST(BuildInputs, TheCompressorNamesTheCauseOfAFailureAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string app = dir / "app";
  writeFile(app, applicationLike(200 * 1024));
  ::mkdir((dir / "taken").c_str(), 0755);
  writeFile(dir / "taken/file", "x");
  const std::string out = dir / "out.gz";
  // A file-size limit stands in for a full disk: the write fails the same way.
  const std::string limited = "ulimit -f 64; trap '' XFSZ; exec \"$0\" \"$@\"";
  const struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string output;
    std::string complaint;
  } cases[] = {
      {"input is a directory",
       {ZUNK_COMPRESS_PAYLOAD, dir.path(), out, "0"},
       out,
       "cannot read " + dir.path() + ": Is a directory"},
      {"input missing",
       {ZUNK_COMPRESS_PAYLOAD, dir / "absent", out, "0"},
       out,
       "cannot read " + (dir / "absent") + ": No such file or directory"},
      {"no output directory",
       {ZUNK_COMPRESS_PAYLOAD, app, dir / "none/out.gz", "0"},
       dir / "none/out.gz",
       "cannot create " + (dir / "none/out.gz") + ": open " + (dir / "none") +
           ": no such file or directory"},
      {"disk full",
       {"/bin/sh", "-c", limited, ZUNK_COMPRESS_PAYLOAD, app, out, "0"},
       out,
       "cannot write " + out + ": write " + (dir / ".out.gz-")},
      {"output is a directory",
       {ZUNK_COMPRESS_PAYLOAD, app, dir / "taken", "0"},
       dir / "taken",
       "cannot replace " + (dir / "taken") + ": rename " + (dir / ".taken-")},
      {"time not a number", {ZUNK_COMPRESS_PAYLOAD, app, out, "abc"}, out, "MTIME must be"},
      {"time negative", {ZUNK_COMPRESS_PAYLOAD, app, out, "-1"}, out, "MTIME must be"},
      {"time past 32 bits", {ZUNK_COMPRESS_PAYLOAD, app, out, "4294967296"}, out, "MTIME must be"},
      {"time with a sign", {ZUNK_COMPRESS_PAYLOAD, app, out, "+5"}, out, "MTIME must be"},
      {"no threads",
       {ZUNK_COMPRESS_PAYLOAD, "--threads", "0", app, out, "0"},
       out,
       "--threads needs a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run(c.argv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("compress-payload: " + c.complaint), std::string::npos) << r.err;
    // Each cause is one line, prefixed with the tool's name.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Temporary files start with a dot and the output's file name, such as ".out.gz-", in the
    // output's directory.
    const std::string name = c.output.substr(c.output.rfind('/') + 1);
    EXPECT_TRUE(filesStartingWith(c.output.substr(0, c.output.rfind('/')), "." + name).empty());
    EXPECT_FALSE(exists(out));
  }
  // The largest time that fits is taken.
  EXPECT_EQ(run({ZUNK_COMPRESS_PAYLOAD, app, out, "4294967295"}).exitCode, 0);
}

// More threads than memory allows: those that can be started do the work,
// and the output is the same as with one.
TEST(BuildInputs, TheCompressorGoesOnWithTheThreadsItCanStart) {
  if (!sanitizerBuild().empty()) {
    GTEST_SKIP() << "a " << sanitizerBuild() << " build reserves more address space than the "
                 << "limit this test sets";
  }
  TempDir dir;
  const std::string app = dir / "app";
  writeFile(app, applicationLike(3 * 1024 * 1024));
  ASSERT_EQ(run({ZUNK_COMPRESS_PAYLOAD, "--threads", "1", app, dir / "one.gz", "0"}).exitCode, 0);
  // ulimit -v caps the address space so that not all 200 threads can start; "sh" fills $0, so "$@"
  // is the compressor and its arguments.
  RunResult r = run({"/bin/sh", "-c", "ulimit -v 100000; exec \"$@\"", "sh", ZUNK_COMPRESS_PAYLOAD,
                     "--threads", "200", app, dir / "many.gz", "0"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Fewer threads must still give the same bytes as one.
  EXPECT_TRUE(readFile(dir / "many.gz") == readFile(dir / "one.gz"));
  EXPECT_TRUE(filesStartingWith(dir.path(), ".many.gz-").empty());
}

// A build stopped by Ctrl-C, or any of the signals that end a build, leaves
// no temporary file; the compressor ends by the signal, as make expects.
TEST(BuildInputs, TheCompressorStoppedByASignalLeavesNothing) {
  TempDir dir;
  const std::string app = dir / "app";
  writeFile(app, applicationLike(16 * 1024 * 1024));
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::strsignal(signal));
    RunOptions options;
    // Called with the child's pid; it waits until the temporary file exists, so the signal always
    // arrives with a file there to remove.
    options.whileRunning = [&](pid_t pid) {
      waitForFileStartingWith(dir.path(), ".out.gz-");
      ::kill(pid, signal);
    };
    // ulimit -c 0 keeps SIGQUIT, which dumps core by default, from leaving a core file.
    RunResult r = run({"/bin/sh", "-c", "ulimit -c 0; exec \"$@\"", "sh", ZUNK_COMPRESS_PAYLOAD,
                       "--threads", "1", app, dir / "out.gz", "0"},
                      options);
    // The child must end by the signal itself, not by exiting with a status.
    EXPECT_EQ(r.signal, signal) << "status " << r.exitCode << ": " << r.err;
    EXPECT_TRUE(filesStartingWith(dir.path(), ".out.gz-").empty());
    EXPECT_FALSE(exists(dir / "out.gz"));
  }
}

}  // namespace
}  // namespace zunk::testing
