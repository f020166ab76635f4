// The system libraries the application needs, and how we tell whether the
// host has them.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace zunk {

struct Dep {
  std::string_view pkgConfig;  // pkg-config module
  std::string_view soName;     // shared object file name, without version
  std::string_view label;      // what the user is told
};

// In the order they are listed to the user and put on the install command.
inline constexpr std::array<Dep, 2> requiredDeps{{
    {"webkit2gtk-4.1", "libwebkit2gtk-4.1.so", "WebKitGTK 4.1"},
    {"gtk+-3.0", "libgtk-3.so", "GTK 3"},
}};

inline constexpr std::array<std::string_view, 4> libDirs{
    "/usr/lib/x86_64-linux-gnu",
    "/usr/lib/aarch64-linux-gnu",
    "/usr/lib64",
    "/usr/lib",
};

// The rows of requiredDeps that are not present, in table order. Probes
// afresh at every call.
std::vector<Dep> checkDeps(std::string_view searchPath);

// Asks pkg-config, then the linker cache, then the library directories; the
// first that finds the library settles it.
bool depPresent(const Dep& d, std::string_view searchPath);

// Whether a file named name followed by anything is in one of dirs.
bool probeLib(std::string_view name, std::span<const std::string_view> dirs = libDirs);

}  // namespace zunk
