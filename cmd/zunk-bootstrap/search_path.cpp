/*
 * Keeps, in order, the absolute search-path entries that checkProgramDir accepts, rejoined with
 * colons; rootSearchPath falls back to the standard path when none pass.
 */
#include "search_path.h"

#include "dir_walk.h"
#include "env.h"

namespace zunk {
namespace {

std::string closedEntries(std::string_view searchPath) {
  std::string kept;
  for (std::string_view dir : searchPathEntries(searchPath)) {
    if (!dir.starts_with('/') || !checkProgramDir(dir)) continue;
    // Colons go only between kept entries.
    if (!kept.empty()) kept += ':';
    kept += dir;
  }
  return kept;
}

}  // namespace

std::string rootSearchPath(std::string_view searchPath, std::string_view standard) {
  std::string kept = closedEntries(searchPath);
  if (kept.empty()) kept = closedEntries(standard);
  return kept;
}

}  // namespace zunk
