// Writing the embedded application to a path in one atomic step.
#pragma once

#include <string>

#include "assets.h"
#include "error.h"
#include "files.h"

namespace zunk {

// Decompresses payload into a temporary file beside path and renames it over
// path, so that path holds either what it held before or the whole program.
// The permission bits of the regular file at path (following links) carry
// over, but never more than it gave: set-user-ID, set-group-ID and write for
// group and others only from our own file with one name at the path itself,
// in a directory of ours that nobody else can write, and, asRoot, one that
// root's walk from "/" reaches (dir_walk.h): past no directory or link that
// someone else has a hand in. A new file gets 0755 whatever the umask.
Result<> extractTo(const std::string& path, bool asRoot, Payload payload = appPayload());

// The same for name in a directory already opened, by a walk that applied
// root's rules where they apply; shownTarget names the program in messages.
Result<> extractInto(const Directory& dir, std::string_view name, const std::string& shownTarget,
                     Payload payload = appPayload());

}  // namespace zunk
