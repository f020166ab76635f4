// Whole-file checks of what a build embeds. Each returns why the file is
// unfit, in words that follow its path ("is not a PNG file: ...").
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zunk {

using Check = std::expected<void, std::string>;

// A 256x256, 8-bit RGBA, non-interlaced PNG whose chunks are intact and whose
// image data inflates to exactly its 256 rows.
Check checkIcon(const std::string& path);
Check checkIconBytes(std::string_view png);

// A machine an installer is built for: its name, as the build and the
// messages give it, its number in an ELF header, and the largest page size
// of its Linux kernels.
struct Machine {
  std::string_view name;
  uint16_t elfMachine;
  uint64_t largestPage;
};

inline constexpr Machine kMachines[] = {
    {"x86-64", 62, 4096},
    // Kernels with 4, 16 or 64 KiB pages.
    {"aarch64", 183, 65536},
};

// The machine of that name, or nullptr.
const Machine* machineNamed(std::string_view name);

// An ELF executable or shared object for machine whose headers lie within it.
Check checkApp(const std::string& path, const Machine& machine);
// The same for a file of size bytes that starts with head.
Check checkElfHeader(std::span<const unsigned char> head, uint64_t size, const Machine& machine);

// Writes to out the installer's table of what the application needs of the
// system to start (app_needs.h), read from its dynamic segment; a static
// program needs nothing. From a payload, the application it decodes to.
Check writeNeedsTable(const std::string& app, const Machine& machine, const std::string& out);
Check writeNeedsTableFromPayload(const std::string& payload, const Machine& machine,
                                 const std::string& out);

// A built installer that every kernel of its machine loads: an ELF file for
// machine whose LOAD segments are aligned to the machine's largest page, at
// an address that matches their place in the file modulo that page.
Check checkInstaller(const std::string& path, const Machine& machine);
// The same for the whole file.
Check checkLoadSegments(std::span<const unsigned char> elf, const Machine& machine);

// A gzip stream that decodes completely: every member's CRC-32 and length
// right, every index subfield right, nothing after the last member; and the
// installer's own decoding of it must succeed. With app, what the installer
// decodes must be app's bytes exactly.
Check checkPayload(const std::string& path, const std::string* app = nullptr);
Check checkPayloadBytes(std::span<const unsigned char> payload, const std::string* app = nullptr);

}  // namespace zunk
