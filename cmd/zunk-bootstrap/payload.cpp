#include "payload.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace zunk {
namespace {

// A fault on a mapped file maps the pages around the one touched too, up to
// a large folio, and that may reach back behind what was given back before:
// as far as a huge page of a kernel with 4 KiB pages. A distance in bytes,
// the same whatever the page size; the pages themselves are the kernel's
// (sysconf).
constexpr size_t kHugePageOf4KiBPages = 2 * 1024 * 1024;

}  // namespace

void releasePages(const Payload& payload, size_t begin, size_t end) {
  if (!payload.pagesReleasable || begin >= end) return;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(payload.bytes.data() + begin);
  const uintptr_t from = (first + page - 1) / page * page;
  const uintptr_t to = (first + (end - begin)) / page * page;
  // Only whole pages: the bytes on either side may still be read.
  if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void PagesBehind::passed(size_t offset) {
  if (offset <= passed_) return;
  const size_t from = passed_ > kHugePageOf4KiBPages ? passed_ - kHugePageOf4KiBPages : 0;
  releasePages(payload_, from, offset);
  passed_ = offset;
}

}  // namespace zunk
