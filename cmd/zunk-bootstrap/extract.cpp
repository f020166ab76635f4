#include "extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "dir_walk.h"
#include "files.h"
#include "paths.h"
#include "payload_decoder.h"
#include "temp_file.h"

namespace zunk {
namespace {

constexpr mode_t kNewFileMode = 0755;
constexpr std::string_view kTempPrefix = ".zunk-update-";

// The regular file that the new program replaces, directly or through a
// link, whose permission bits it may take over.
struct OldProgram {
  struct stat st;
  bool atThePath;  // the path itself names it, not a link
};

// The permission bits for the new program: never more for anyone than the
// old file gave the same people. Set-user-ID, set-group-ID and write for
// group and others come only from a file at the path itself that is ours
// and has no other name, in a directory that is ours and closed to
// everyone else, since anything else may have been planted by someone who
// would then run or rewrite a program of ours (a link to /usr/bin/passwd, a
// second hard link to it, a file of theirs, or any of those left in a
// directory others can write, /tmp included); the group bits only when the
// new file got the same group (a set-group-ID directory gives it the
// directory's). As root, the directory must also be one that root's walk
// from "/" reaches (dirReached), or whoever owns a directory or a link on
// the way chose which of root's directories gets the program. Execute is
// added for every class that may read it, since the new file is a program
// whatever the old one was.
mode_t modeFrom(const std::optional<OldProgram>& old, const Directory& dir, bool dirReached,
                gid_t newGroup) {
  if (!old) return kNewFileMode;
  const struct stat& st = old->st;
  mode_t mode = st.st_mode & 07777;
  struct stat dirSt{};
  const bool closedDir = dirReached && ::fstat(dir.fd.get(), &dirSt) == 0 &&
                         dirSt.st_uid == ::geteuid() && !otherWriters(dir.fd.get(), dirSt);
  const bool ours = closedDir && old->atThePath && st.st_uid == ::geteuid() && st.st_nlink == 1;
  if (!ours) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH);
  if (st.st_gid != newGroup) mode &= ~static_cast<mode_t>(S_ISGID | S_IWGRP);
  mode |= (mode & 0444) >> 2;
  return mode;
}

// The regular file the new program replaces, if any, or an error when the
// path itself is a device, a FIFO or a socket (replacing one of those is
// never what was meant: as root, "--extract /dev/null" would replace the
// device node), or a directory, which no rename can replace: both are
// refused before the program is written. A link is replaced, whatever it
// leads to.
Result<std::optional<OldProgram>> oldProgram(const Directory& dir, const std::string& name,
                                             const std::string& shownTarget) {
  struct stat st{};
  if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) return fail(shownTarget + ": is a directory");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    return fail(shownTarget + ": not a regular file");
  }
  const bool link = S_ISLNK(st.st_mode);
  if (link && ::fstatat(dir.fd.get(), name.c_str(), &st, 0) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return OldProgram{st, !link};
}

// Whether root's walk from "/", making nothing, reaches dir, the directory
// the kernel found at path. A relative path is walked from the working
// directory.
bool reachedByRootsWalk(const Directory& dir, const std::string& path) {
  std::string absolute = path;
  if (!path.starts_with('/')) {
    Result<std::string> here = workingDirectory();
    if (!here) return false;
    absolute = joinPath({*here, path});
  }
  Result<WalkedDir> walked = walkToExisting(absolute, true);
  struct stat found{}, opened{};
  return walked && ::fstat(walked->dir.fd.get(), &found) == 0 &&
         ::fstat(dir.fd.get(), &opened) == 0 && found.st_dev == opened.st_dev &&
         found.st_ino == opened.st_ino;
}

// Decodes into a temporary file in dir and renames it over name. dirReached:
// see modeFrom.
Result<> extractWith(PayloadDecoder& decoder, const Directory& dir, bool dirReached,
                     std::string_view name, const std::string& shownTarget) {
  const std::string target(name);
  Result<std::optional<OldProgram>> old = oldProgram(dir, target, shownTarget);
  if (!old) return wrap("replace", old.error());

  Result<TempFile> temp = TempFile::create(dir, kTempPrefix, 0600);
  if (!temp) return wrap("create temp file", temp.error());
  struct stat made{};
  if (::fstat(temp->fd(), &made) != 0) {
    const int err = errno;
    return wrap("chmod", sysFail("stat", temp->path(), err).error());
  }
  const mode_t mode = modeFrom(*old, dir, dirReached, made.st_gid);

  Result<> copied = decoder.decodeInto(temp->fd(), temp->path());
  if (!copied) return wrap("extract", copied.error());
  // Set through the descriptor, so the umask plays no part.
  if (auto changed = changeMode(temp->fd(), mode, temp->path()); !changed) {
    return wrap("chmod", changed.error());
  }
  // The data must be on disk before the rename makes it the program: after a
  // crash the path then holds the old program or the whole new one.
  if (auto finished = temp->finish(); !finished) return wrap("extract", finished.error());
  if (auto renamed = temp->renameOver(target, shownTarget); !renamed) {
    return wrap("replace", renamed.error());
  }
  if (auto synced = syncDirectory(dir); !synced) return wrap("replace", synced.error());
  return {};
}

}  // namespace

Result<> extractTo(const std::string& path, bool asRoot, Payload payload) {
  // "" would be taken as the root directory.
  if (path.empty()) return wrap("extract", Error{"the target path is empty"});
  // The directory is opened once and every step acts on it, so a link in
  // the path cannot send the temporary file and the rename to different
  // places. Messages show the paths cleaned.
  const PathParts target = splitPath(path);

  // What the copy needs is made ready before the temporary file exists: a
  // payload that cannot even start, or memory that runs out, leaves nothing.
  Result<PayloadDecoder> decoder = PayloadDecoder::prepare(payload);
  if (!decoder) return wrap("decompress", decoder.error());

  Result<Directory> dir = openDirectory(target.dir);
  if (!dir) return wrap("create temp file", dir.error());
  const bool reached = !asRoot || reachedByRootsWalk(*dir, target.dir);
  return extractWith(*decoder, *dir, reached, target.name, cleanPath(path));
}

Result<> extractInto(const Directory& dir, std::string_view name, const std::string& shownTarget,
                     Payload payload) {
  Result<PayloadDecoder> decoder = PayloadDecoder::prepare(payload);
  if (!decoder) return wrap("decompress", decoder.error());
  return extractWith(*decoder, dir, true, name, shownTarget);
}

}  // namespace zunk
