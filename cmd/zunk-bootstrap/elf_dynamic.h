// What an ELF file tells the dynamic loader (the System V ABI's ELF format,
// with the GNU symbol versioning sections): its interpreter, the libraries
// it needs and where to look for them, the versions it needs from each, and
// the versions it defines. Read from the program headers and the dynamic
// segment, as the loader reads them, so a file without section headers
// reads the same. One reader for the build, which records what the
// application needs, and for install mode, which reads what the host's
// libraries define.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.h"

namespace zunk {

// The versions a program needs from one file it is linked with. Weak needs
// are left out: the loader starts the program without them.
struct VersionNeed {
  std::string file;
  std::vector<std::string> versions;
};

struct ElfDynamic {
  uint16_t machine = 0;
  uint16_t type = 0;                   // ET_EXEC, ET_DYN, ...
  std::string interpreter;             // PT_INTERP; "" when there is none
  std::vector<std::string> needed;     // DT_NEEDED, in order
  std::optional<std::string> runPath;  // DT_RUNPATH
  std::optional<std::string> rpath;    // DT_RPATH
  bool noDefaultLib = false;           // DF_1_NODEFLIB
  std::vector<VersionNeed> versionNeeds;
  // DT_VERDEF's names, the file's own base name among them; nullopt when
  // it has no version definitions at all.
  std::optional<std::vector<std::string>> versionDefs;
};

// Whether the ELF header at the start of a file says it is a 64-bit
// little-endian file for machine: the files the loader of such a program
// takes; it passes over the others.
bool elfFor(std::span<const unsigned char> head, uint16_t machine);

// What to read: everything, or (of a library) only the versions it defines.
enum class ElfParts { all, versionDefinitions };

// Reads fd, the file at path, whose first bytes say it is a 64-bit
// little-endian ELF file. Anything out of place reads as what is wrong
// ("its string table lies outside its loaded segments"); a failed read
// names path.
Result<ElfDynamic> readElfDynamic(int fd, std::string_view path, ElfParts parts = ElfParts::all);

}  // namespace zunk
