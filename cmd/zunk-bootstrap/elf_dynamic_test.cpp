// The reading of an ELF file's dynamic segment, on files made here: what is
// missing reads as nothing needed, what is out of place as an error.

#include "elf_dynamic.h"

#include <elf.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstring>

#include "files.h"
#include "test_support.h"

namespace zunk::testing {
namespace {

// Builds a 64-bit little-endian ET_DYN header for the target machine, with programHeaders entries
// starting right after it at offset 64. The section header fields stay zero, so the reader has
// only the program headers to go by.
std::string elfHeader(uint16_t programHeaders) {
  Elf64_Ehdr h{};
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS64;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = ET_DYN;
  h.e_machine = ZUNK_TARGET_ELF_MACHINE;
  h.e_version = EV_CURRENT;
  h.e_phoff = sizeof h;
  h.e_ehsize = sizeof h;
  h.e_phentsize = sizeof(Elf64_Phdr);
  h.e_phnum = programHeaders;
  return {reinterpret_cast<const char*>(&h), sizeof h};
}

// Makes one segment whose file and memory sizes are both size. p_vaddr stays 0 and no PT_LOAD is
// ever built, so no address that a dynamic entry gives falls inside a loaded segment.
std::string programHeader(uint32_t type, uint64_t offset, uint64_t size) {
  Elf64_Phdr ph{};
  ph.p_type = type;
  ph.p_offset = offset;
  ph.p_filesz = ph.p_memsz = size;
  return {reinterpret_cast<const char*>(&ph), sizeof ph};
}

std::string dynamicEntry(int64_t tag, uint64_t value) {
  Elf64_Dyn d{};
  d.d_tag = tag;
  d.d_un.d_val = value;
  return {reinterpret_cast<const char*>(&d), sizeof d};
}

// Hands the bytes to readElfDynamic through an anonymous in-memory file. It uses EXPECT rather
// than ASSERT, since gtest's fatal assertions only work in functions that return void.
Result<ElfDynamic> readBytes(const std::string& bytes) {
  const Fd file(::memfd_create("elf", MFD_CLOEXEC));
  EXPECT_TRUE(file.valid());
  EXPECT_TRUE(writeAll(file.get(),
                       {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, "elf")
                  .has_value());
  return readElfDynamic(file.get(), "elf");
}

TEST(ElfDynamic, ReadsWhatIsThereAndNamesWhatIsOutOfPlace) {
  // This is 120 bytes: a 64-byte ELF header and one 56-byte program header, where the dynamic
  // entries begin. Each entry is 16 bytes, so the sizes 16, 32 and 48 hold one, two and three
  // entries.
  const size_t headers = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
  struct Case {
    std::string what;
    std::string bytes;
    std::string error;  // "": read, needing nothing
  } cases[] = {
      {"no program headers", elfHeader(0), ""},
      {"a dynamic segment with nothing in it",
       elfHeader(1) + programHeader(PT_DYNAMIC, headers, 16) + dynamicEntry(DT_NULL, 0), ""},
      {"a dynamic segment past the end", elfHeader(1) + programHeader(PT_DYNAMIC, 4096, 16),
       "it ends inside its dynamic segment"},
      {"a library but no string table",
       elfHeader(1) + programHeader(PT_DYNAMIC, headers, 32) + dynamicEntry(DT_NEEDED, 1) +
           dynamicEntry(DT_NULL, 0),
       "it has no string table"},
      {"a string table outside what is loaded",
       elfHeader(1) + programHeader(PT_DYNAMIC, headers, 48) + dynamicEntry(DT_NEEDED, 1) +
           dynamicEntry(DT_STRTAB, 0x1000) + dynamicEntry(DT_STRSZ, 16),
       "its string table lies outside its loaded segments"},
      {"program headers past the end", elfHeader(3), "it ends inside its program headers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<ElfDynamic> elf = readBytes(c.bytes);
    if (c.error.empty()) {
      // The streamed text is only evaluated when the assertion fails, so error() is never called
      // on a value.
      ASSERT_TRUE(elf.has_value()) << elf.error().text();
      EXPECT_EQ(elf->interpreter, "");
      EXPECT_TRUE(elf->needed.empty());
      EXPECT_FALSE(elf->versionDefs.has_value());
    } else {
      ASSERT_FALSE(elf.has_value());
      EXPECT_EQ(elf.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace zunk::testing
