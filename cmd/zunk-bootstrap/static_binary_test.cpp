// The installer must run on any Linux of its machine (x86-64 or aarch64): no
// interpreter, no shared library, nothing from the file system but what it
// writes, and LOAD segments that every page size of the machine can map.

#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "test_support.h"

namespace zunk::testing {
namespace {

// What readElf gathers from the program headers; leastLoadAlignment starts at UINT64_MAX, so a
// file with no LOAD segment can be told apart from any real alignment.
struct DynamicFacts {
  bool hasInterpreter = false;
  int neededLibraries = 0;
  uint64_t leastLoadAlignment = UINT64_MAX;
};

// The largest page size of a kernel of the installers' machine: 4 KiB on
// x86-64; 4, 16 or 64 KiB on aarch64.
constexpr uint64_t kLargestPage = ZUNK_TARGET_ELF_MACHINE == EM_AARCH64 ? 65536 : 4096;

// Reads the whole file and walks its program headers. A file shorter than an ELF header records a
// failure and returns the defaults. Magic, class and machine mismatches are recorded, but the walk
// still goes on.
DynamicFacts readElf(const std::string& path) {
  const std::string image = readFile(path);
  DynamicFacts facts;
  if (image.size() < sizeof(Elf64_Ehdr)) {
    ADD_FAILURE() << path << " is too short to be an ELF file";
    return facts;
  }
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(header->e_ident), 4),
            "\x7f"
            "ELF");
  EXPECT_EQ(header->e_ident[EI_CLASS], ELFCLASS64);
  EXPECT_EQ(header->e_machine, ZUNK_TARGET_ELF_MACHINE) << "not an " ZUNK_TARGET_MACHINE " program";
  // Each header is found at e_phoff plus i times the file's own e_phentsize.
  for (size_t i = 0; i < header->e_phnum; ++i) {
    const auto* ph = reinterpret_cast<const Elf64_Phdr*>(image.data() + header->e_phoff +
                                                         i * header->e_phentsize);
    if (ph->p_type == PT_INTERP) facts.hasInterpreter = true;
    if (ph->p_type == PT_LOAD) {
      // Keeps the smallest alignment of all LOAD segments. For example, segments aligned 65536 and
      // 4096 give 4096, which the page-size test then rejects on aarch64.
      facts.leastLoadAlignment = std::min<uint64_t>(facts.leastLoadAlignment, ph->p_align);
    }
    if (ph->p_type != PT_DYNAMIC) continue;
    // Dynamic entries are read at the segment's file offset, counting DT_NEEDED entries up to the
    // DT_NULL that ends the table.
    for (const auto* d = reinterpret_cast<const Elf64_Dyn*>(image.data() + ph->p_offset);
         d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == DT_NEEDED) ++facts.neededLibraries;
    }
  }
  return facts;
}

TEST(StaticBinary, NamesNoInterpreterAndNoSharedLibrary) {
  if (!sanitizerBuild().empty()) {
    GTEST_SKIP() << "a build with " << sanitizerBuild() << " links the installers dynamically";
  }
  for (const std::string& installer : {installerPath("release"), installerPath()}) {
    SCOPED_TRACE(installer);
    DynamicFacts facts = readElf(installer);
    EXPECT_FALSE(facts.hasInterpreter);
    EXPECT_EQ(facts.neededLibraries, 0);
  }
}

TEST(StaticBinary, EveryPageSizeOfItsMachineLoadsIt) {
  for (const std::string& installer : {installerPath("release"), installerPath()}) {
    SCOPED_TRACE(installer);
    const uint64_t alignment = readElf(installer).leastLoadAlignment;
    EXPECT_NE(alignment, UINT64_MAX) << "no LOAD segment";
    // For example, an alignment of 65536 passes on aarch64 (65536 % 65536 == 0), while 4096 leaves
    // 4096 and fails.
    EXPECT_EQ(alignment % kLargestPage, 0u) << "LOAD segments aligned to " << alignment;
  }
}

TEST(StaticBinary, RunsInAnEmptyRootDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing the root directory needs root";
  if (!sanitizerBuild().empty()) {
    GTEST_SKIP() << "a build with " << sanitizerBuild()
                 << " links the installers dynamically: an empty root has no shared libraries";
  }
  TempDir root;
  // Only the installer is copied into the new root, so it can load nothing else from the file
  // system.
  writeFile(root / "zunk-bootstrap", readFile(installerPath()), 0755);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Status 125 marks a refused chroot or chdir, and 126 a failed execve, so the parent can skip
    // on the first instead of failing.
    if (::chroot(root.path().c_str()) != 0 || ::chdir("/") != 0) _exit(125);
    char arg0[] = "/zunk-bootstrap", arg1[] = "--extract", arg2[] = "/zunk";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    // An empty environment, so the installer gets no PATH or other inherited variables.
    char* envp[] = {nullptr};
    ::execve(argv[0], argv, envp);
    _exit(126);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125)
    GTEST_SKIP() << "chroot is not permitted here";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The extracted file must hold exactly the payload bytes.
  EXPECT_TRUE(readFile(root / "zunk") == standinBytes());
}

}  // namespace
}  // namespace zunk::testing
