// Walking to a directory one element at a time from "/", on descriptors,
// the way the kernel resolves a path, but with every step in our hands: each
// link is read and its target walked the same way (40 links in all), and
// each directory passed is opened and looked at before the next step. The
// walk that looks is the walk that writes: what is written goes into the
// descriptor the walk ends on, never into a path resolved again.
//
// As root, the walk also demands that nobody else could have a hand in
// where it leads: every directory it passes, "/" included, must belong to
// root and be closed to group and others. The one exception is a sticky
// directory that others can write (/tmp): the walk may pass through it into
// an entry that is there already and is root's, since nobody else can
// rename or remove that. Nothing is ever made, and nothing written, in a
// directory others can write. Owners are believed only where the kernel
// keeps them: a directory on a FUSE file system that someone other than
// root mounted shows whatever owner its mounter likes, and is refused like
// theirs; and a directory root may not even look into (a FUSE mount
// without allow_other, NFS that squashes root) is refused, since whatever
// is behind it, someone else decides.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "files.h"

namespace zunk {

// The most links one walk follows, as the kernel allows on one path.
inline constexpr int kMaxLinks = 40;

// A directory the walk reached.
struct WalkedDir {
  Directory dir;     // dir.shown: the path as it was asked for, cleaned
  std::string real;  // the path the walk took, every link resolved
  int links = 0;     // the links it followed, for a walk that goes on from here
  // The last link of the path as asked for that the walk followed, for
  // messages about what lies behind it; "" when none.
  std::string through;
};

// Why we must not write where path leads, found before anything is made:
// as root, because someone else has a hand in the way; for anyone, because
// the way goes through a link in /proc, which leads elsewhere for every
// other process. The walk stops at the first element that does not exist
// yet (as root, the directory it would be made in must then be closed to
// others, sticky or not). Anything else that stops it, a file where a
// directory should be, say, is left to the walk that makes: it is not an
// answer to whether we may write there. Only an element that is not there
// counts as one to make: one that root may not look at is refused.
Result<> checkWalk(std::string_view path, bool asRoot);

// Whether root may take programs from the directory path names (absolute):
// the walk reaches it with root's rules, making nothing, and with no
// exception for sticky directories, since nothing of root's to run has any
// business in /tmp. Fails with why not: someone else has a hand in the way,
// or the directory is not there.
Result<> checkProgramDir(std::string_view path);

// Opens the directory path names (absolute), making each element that does
// not exist with mode (less the umask, but always with owner write and
// search, so that the next level can be made) in the directory the walk
// holds. A link whose target does not exist is not followed into being: it
// fails with "mkdir LINK: file exists". With asRoot, a directory that
// someone else has a hand in stops the walk, as checkWalk says; a
// directory someone else made meanwhile is never used. A link in /proc
// stops any walk.
Result<WalkedDir> walkAndMake(std::string_view path, mode_t mode, bool asRoot);

// Opens the directory path names (absolute), making nothing: an element
// that is not there is an error ("open PATH: no such file or directory").
// With asRoot, root's rules as above.
Result<WalkedDir> walkToExisting(std::string_view path, bool asRoot);

// The same for a path below a directory already walked to, counting the
// links from where that walk left off.
Result<WalkedDir> walkAndMakeBelow(const WalkedDir& from, std::string_view path, mode_t mode,
                                   bool asRoot);

}  // namespace zunk
