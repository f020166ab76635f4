/*
 * Locks the resident section's pages in memory at the start, or, if mlock fails, reads one byte of
 * each page so that each is at least loaded.
 */
#include "resident.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

// Set by the linker around the section of that name.
extern "C" {
extern const char __start_zunk_resident[];
extern const char __stop_zunk_resident[];
}

namespace zunk {

void keepResidentCodeInMemory() {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounded down to a page boundary so that the fallback loop touches each page's start: with
  // 4096-byte pages, 0x1234 becomes 0x1000.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(__start_zunk_resident) / page * page;
  const uintptr_t end = reinterpret_cast<uintptr_t>(__stop_zunk_resident);
  if (::mlock(reinterpret_cast<const void*>(begin), end - begin) == 0) return;
  // The volatile read cannot be dropped by the compiler, so each page really is read in.
  for (uintptr_t at = begin; at < end; at += page) {
    (void)*reinterpret_cast<const volatile char*>(at);
  }
}

}  // namespace zunk
