#include "extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "paths.h"
#include "payload_decoder.h"
#include "temp_file.h"

namespace zunk {
namespace {

constexpr mode_t kNewFileMode = 0755;
constexpr std::string_view kTempPrefix = ".zunk-update-";

// The permission bits for the new program, from what the target leads to.
// Only a regular file passes its bits on, and then: set-user-ID and
// set-group-ID only when it is already ours, or the new copy would run as
// someone who never installed it; and execute for every class that may read
// it, since the new file is a program whatever the old one was.
mode_t modeFrom(const struct stat& old) {
  if (!S_ISREG(old.st_mode)) return kNewFileMode;
  mode_t mode = old.st_mode & 07777;
  const bool ours = old.st_uid == ::geteuid();
  if (!ours) mode &= ~static_cast<mode_t>(S_ISUID);
  if (!ours || old.st_gid != ::getegid()) mode &= ~static_cast<mode_t>(S_ISGID);
  mode |= (mode & 0444) >> 2;
  return mode;
}

// The mode to give the new program, or an error when the path itself is a
// device, a FIFO or a socket (replacing one of those is never what was
// meant: as root, "--extract /dev/null" would replace the device node), or
// a directory, which no rename can replace: both are refused before the
// program is written. A link is replaced, whatever it leads to.
Result<mode_t> replacementMode(const Directory& dir, const PathParts& target,
                               const std::string& shownTarget) {
  struct stat st{};
  if (::fstatat(dir.fd.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return kNewFileMode;
  }
  if (S_ISDIR(st.st_mode)) return fail(shownTarget + ": is a directory");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    return fail(shownTarget + ": not a regular file");
  }
  if (S_ISLNK(st.st_mode) && ::fstatat(dir.fd.get(), target.name.c_str(), &st, 0) != 0) {
    return kNewFileMode;
  }
  return modeFrom(st);
}

}  // namespace

Result<> extractTo(const std::string& path, Payload payload) {
  // "" would be taken as the root directory.
  if (path.empty()) return wrap("extract", Error{"the target path is empty"});
  // The directory is opened once and every step acts on it, so a link in
  // the path cannot send the temporary file and the rename to different
  // places. Messages show the paths cleaned.
  const PathParts target = splitPath(path);
  const std::string shownTarget = cleanPath(path);

  // What the copy needs is made ready before the temporary file exists: a
  // payload that cannot even start, or memory that runs out, leaves nothing.
  Result<PayloadDecoder> decoder = PayloadDecoder::prepare(payload);
  if (!decoder) return wrap("decompress", decoder.error());

  Result<Directory> dir = openDirectory(target.dir);
  if (!dir) return wrap("create temp file", dir.error());
  Result<mode_t> mode = replacementMode(*dir, target, shownTarget);
  if (!mode) return wrap("replace", mode.error());

  Result<TempFile> temp = TempFile::create(*dir, kTempPrefix, 0600);
  if (!temp) return wrap("create temp file", temp.error());

  Result<> copied = decoder->decodeInto(temp->fd(), temp->path());
  if (!copied) return wrap("extract", copied.error());
  // Set through the descriptor, so the umask plays no part.
  if (auto changed = changeMode(temp->fd(), *mode, temp->path()); !changed) {
    return wrap("chmod", changed.error());
  }
  // The data must be on disk before the rename makes it the program: after a
  // crash the path then holds the old program or the whole new one.
  if (auto finished = temp->finish(); !finished) return wrap("extract", finished.error());
  if (auto renamed = temp->renameOver(target.name, shownTarget); !renamed) {
    return wrap("replace", renamed.error());
  }
  if (auto synced = syncDirectory(*dir); !synced) return wrap("replace", synced.error());
  return {};
}

}  // namespace zunk
