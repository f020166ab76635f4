// Whole-file checks of what a build embeds. Each returns why the file is
// unfit, in words that follow its path ("is not a PNG file: ...").
#pragma once

#include <expected>
#include <string>

namespace zunk {

using Check = std::expected<void, std::string>;

// A 256x256, 8-bit RGBA, non-interlaced PNG whose chunks are intact and whose
// image data inflates to exactly its 256 rows.
Check checkIcon(const std::string& path);

// An x86-64 ELF executable or shared object whose headers lie within it.
Check checkApp(const std::string& path);

// A gzip stream that decodes completely: every member's CRC-32 and length
// right, every index subfield right, nothing after the last member. With
// app, it must decode to app's bytes exactly.
Check checkPayload(const std::string& path, const std::string* app = nullptr);

}  // namespace zunk
