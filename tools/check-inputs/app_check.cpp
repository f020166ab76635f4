// The application, checked as far as its ELF header (the System V ABI's ELF format,
// with the values of the machine's psABI): 64-bit, little-endian, for the
// installer's machine, an executable or a position-independent one, with
// header tables that fit.

#include <elf.h>

#include <algorithm>
#include <cstring>

#include "checks.h"
#include "input_file.h"

namespace zunk {
namespace {

// Builds the message for a file that is ELF but unfit, naming the machine, as in "is not an
// aarch64 ELF executable: it is not a 64-bit file".
std::unexpected<std::string> notElf(const Machine& machine, const std::string& why) {
  return std::unexpected("is not an " + std::string(machine.name) + " ELF executable: " + why);
}

// Whether count entries of entrySize bytes at offset lie within a file of size.
bool fits(uint64_t offset, uint64_t count, uint64_t entrySize, uint64_t size) {
  // Checks offset against size first, so size - offset cannot wrap below zero; callers pass 16-bit
  // counts and entry sizes, so the product cannot overflow 64 bits. For example, 3 entries of 56
  // bytes at offset 64 in a 200-byte file fail, since 168 exceeds 136.
  return offset <= size && count * entrySize <= size - offset;
}

}  // namespace

// A linear search of kMachines by exact name; nullptr means no machine has that name.
const Machine* machineNamed(std::string_view name) {
  for (const Machine& machine : kMachines) {
    if (machine.name == name) return &machine;
  }
  return nullptr;
}

// Reads at most one ELF header's worth of bytes. A short file passes a shorter span, so
// checkElfHeader reports that it ends inside its header. The whole file's size bounds the header
// tables.
Check checkApp(const std::string& path, const Machine& machine) {
  std::expected<InputFile, std::string> file = InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  unsigned char head[sizeof(Elf64_Ehdr)];
  std::expected<size_t, std::string> got = file->read(head);
  if (!got) return std::unexpected(got.error());
  std::expected<size_t, std::string> size = file->size();
  if (!size) return std::unexpected(size.error());
  return checkElfHeader(std::span(head, *got), *size, machine);
}

// Only the bytes read are copied into a zeroed header. The magic is tested first, so a file that
// is not ELF at all gets the plain message without a machine name.
Check checkElfHeader(std::span<const unsigned char> head, uint64_t size, const Machine& machine) {
  Elf64_Ehdr h{};
  const size_t got = std::min(head.size(), sizeof h);
  if (got > 0) std::memcpy(&h, head.data(), got);

  if (got < SELFMAG || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) {
    return std::unexpected(std::string("is not an ELF executable"));
  }
  if (got < sizeof h) return notElf(machine, "it ends inside its ELF header");
  if (h.e_ident[EI_CLASS] != ELFCLASS64) return notElf(machine, "it is not a 64-bit file");
  if (h.e_ident[EI_DATA] != ELFDATA2LSB) return notElf(machine, "it is not little-endian");
  if (h.e_ident[EI_VERSION] != EV_CURRENT || h.e_version != EV_CURRENT) {
    return notElf(machine, "unknown ELF version");
  }
  if (h.e_machine != machine.elfMachine) {
    return notElf(machine, "it is for machine " + std::to_string(h.e_machine) + ", not " +
                               std::string(machine.name) + " (" +
                               std::to_string(machine.elfMachine) + ")");
  }
  if (h.e_type != ET_EXEC && h.e_type != ET_DYN) {
    return notElf(machine, "its type is " + std::to_string(h.e_type) +
                               ", neither an executable (2) nor a shared object (3)");
  }
  if (h.e_ehsize != sizeof(Elf64_Ehdr)) return notElf(machine, "its header size is wrong");
  // Needs at least one program header, and each must be exactly the 64-bit entry size.
  if (h.e_phnum == 0 || h.e_phentsize != sizeof(Elf64_Phdr)) {
    return notElf(machine, "it has no program headers of the right size");
  }
  if (!fits(h.e_phoff, h.e_phnum, h.e_phentsize, size)) {
    return notElf(machine, "its program headers lie past its end");
  }
  // Section headers are optional: with e_shnum zero, their size and place go unchecked.
  if (h.e_shnum != 0 &&
      (h.e_shentsize != sizeof(Elf64_Shdr) || !fits(h.e_shoff, h.e_shnum, h.e_shentsize, size))) {
    return notElf(machine, "its section headers are the wrong size or lie past its end");
  }
  return {};
}

}  // namespace zunk
