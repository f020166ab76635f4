// Who mounted a file system, as the kernel's table of this process's mounts
// (/proc/self/mountinfo) says. A FUSE file system shows whatever owners and
// modes its mounter likes, so only its mounter says whose it is.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace zunk {

// The uid that mounted the FUSE mount with this mount ID (statx's
// stx_mnt_id), from the text of a mountinfo table: its user_id option.
// None when no line has the ID or the line gives no user_id.
std::optional<uid_t> fuseMounter(std::string_view mountInfo, uint64_t mountId);

// The text of /proc/self/mountinfo, read whole.
Result<std::string> readMountInfo();

}  // namespace zunk
