// A built installer, checked as a kernel of its machine loads it: whatever
// the page size the kernel runs with (4, 16 or 64 KiB on aarch64), each LOAD
// segment must start on a page boundary in memory at the same place within
// its page as in the file, which holds for every page size only when the
// segments are aligned to the largest.

#include <elf.h>

#include <cstring>

#include "checks.h"
#include "input_file.h"

namespace zunk {

Check checkInstaller(const std::string& path, const Machine& machine) {
  std::expected<MappedFile, std::string> file = MappedFile::open(path);
  if (!file) return std::unexpected(file.error());
  return checkLoadSegments(file->bytes(), machine);
}

Check checkLoadSegments(std::span<const unsigned char> elf, const Machine& machine) {
  if (Check header = checkElfHeader(elf, elf.size(), machine); !header) return header;
  Elf64_Ehdr h;
  std::memcpy(&h, elf.data(), sizeof h);
  const std::string page = std::to_string(machine.largestPage);
  for (size_t i = 0; i < h.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, elf.data() + h.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_LOAD) continue;
    const std::string segment = "its LOAD segment " + std::to_string(i) + " ";
    if (ph.p_align == 0 || ph.p_align % machine.largestPage != 0) {
      return std::unexpected("does not load with " + page + "-byte pages: " + segment +
                             "is aligned to " + std::to_string(ph.p_align) +
                             " bytes, not to a multiple of " + page);
    }
    if (ph.p_vaddr % machine.largestPage != ph.p_offset % machine.largestPage) {
      return std::unexpected("does not load with " + page + "-byte pages: " + segment +
                             "lies at a different place within its page in memory than in the "
                             "file");
    }
  }
  return {};
}

}  // namespace zunk
