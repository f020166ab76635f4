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

// An x86-64 ELF executable or shared object whose headers lie within it.
Check checkApp(const std::string& path);
// The same for a file of size bytes that starts with head.
Check checkElfHeader(std::span<const unsigned char> head, uint64_t size);

// A gzip stream that decodes completely: every member's CRC-32 and length
// right, every index subfield right, nothing after the last member; and the
// installer's own decoding of it must succeed. With app, what the installer
// decodes must be app's bytes exactly.
Check checkPayload(const std::string& path, const std::string* app = nullptr);
Check checkPayloadBytes(std::span<const unsigned char> payload, const std::string* app = nullptr);

}  // namespace zunk
