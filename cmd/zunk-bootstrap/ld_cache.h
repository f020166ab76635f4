// The dynamic loader's cache of library locations, /etc/ld.so.cache, as
// ldconfig writes it: the "glibc-ld.so.cache1.1" format, alone or after the
// old "ld.so-1.7.0" table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zunk {

struct CacheEntry {
  std::string_view name;  // the library's name, as a program needs it
  std::string_view path;  // the file the loader opens for it
  // The loader takes it only on some processors (a glibc-hwcaps or platform
  // subdirectory), or only in some builds of the loader: never for certain.
  bool conditional = false;
};

// The entries for programs of this machine (the loader of another skips the
// rest), in the cache's order, pointing into bytes; nullopt when bytes are
// not a cache in a format we know.
std::optional<std::vector<CacheEntry>> parseLdCache(std::span<const unsigned char> bytes);

}  // namespace zunk
