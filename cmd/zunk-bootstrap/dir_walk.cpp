#include "dir_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "mount_info.h"
#include "paths.h"

namespace zunk {
namespace {

// An element that changes under the walk this often is given up.
constexpr int kMaxAttempts = 16;

// What fstatfs says of a FUSE file system, fuseblk too.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

constexpr std::string_view kAsThatUser = "; run zunk-bootstrap as that user, without sudo";
constexpr std::string_view kAsTheUser = "; run zunk-bootstrap as the user it is for, without sudo";

// One element still to walk, and the link whose target it comes from.
struct Step {
  std::string name;
  std::optional<size_t> link;  // index into Walk::links; none for the path as asked for
};

// Where the walk is: a directory it opened, and the path it took there.
struct Position {
  Fd fd;
  struct stat st{};
  std::string real;
};

struct Walk {
  bool asRoot;
  std::optional<mode_t> makeMode;  // none: stop at the first element that does not exist
  // Root's walk may pass through a sticky directory into an entry of root's.
  bool throughSticky = true;
  Position at{};
  std::vector<Step> steps{};         // the next one last
  std::vector<std::string> links{};  // every link followed, where the walk found it
  int linksFollowed = 0;
  std::string through{};  // the last link of the path as asked for that was followed
};

// How a walk ended short of its directory: refused is an answer to whether
// someone else has a hand in the way; anything else is a failure to get
// there, which only the walk that makes reports.
struct Stop {
  Error error;
  bool refused;
};
// Whether a step leaves the walk to go on, or ends the walk that only looks
// where something is yet to be made.
enum class Next { goOn, endHere };
using Taken = std::expected<Next, Stop>;

std::unexpected<Stop> failed(std::unexpected<Error> error) {
  return std::unexpected(Stop{std::move(error.error()), false});
}

// dir, and the link that led there when there was one.
std::string named(const Walk& w, const std::string& dir) {
  if (w.through.empty() || w.through == dir) return dir;
  return dir + " (reached through " + w.through + ")";
}

std::unexpected<Stop> refused(const Walk& w, const std::string& dir, const std::string& why) {
  return std::unexpected(Stop{Error{named(w, dir) + why}, true});
}

std::unexpected<Stop> belongsToSomeoneElse(const Walk& w, const std::string& path, uid_t owner) {
  return refused(w, path, " belongs to uid " + std::to_string(owner) + std::string(kAsThatUser));
}

std::unexpected<Stop> writableByOthers(const Walk& w, std::string_view writers) {
  return refused(w, w.at.real, " can be written " + std::string(writers) + std::string(kAsTheUser));
}

// Puts the elements of path before the steps still to take.
void stepFirstThrough(std::vector<Step>& steps, std::string_view path, std::optional<size_t> link) {
  const size_t before = steps.size();
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(pos, end - pos);
    if (!name.empty() && name != ".") steps.push_back(Step{std::string(name), link});
    pos = end + 1;
  }
  std::reverse(steps.begin() + static_cast<std::ptrdiff_t>(before), steps.end());
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Root meets a directory it may not look into (a FUSE mount without
// allow_other, NFS that squashes root): whatever is there, someone else
// decides it.
std::unexpected<Stop> unexaminable(const Walk& w, const std::string& path, int err) {
  return refused(w, path,
                 " cannot be examined by root (" + errnoText(err) + ")" + std::string(kAsTheUser));
}

// Whether an error in looking at path is root's walk meeting a directory it
// may not look into, rather than a failure to get there.
bool deniedToRoot(const Walk& w, int err) { return w.asRoot && (err == EACCES || err == EPERM); }

// A FUSE file system shows whatever owners and modes its mounter likes, so
// root believes them only on one that root mounted.
std::optional<std::unexpected<Stop>> mountedBySomeoneElse(const Walk& w) {
  struct statfs fs{};
  if (::fstatfs(w.at.fd.get(), &fs) != 0) {
    const int err = errno;
    return unexaminable(w, w.at.real, err);
  }
  if (fs.f_type != kFuseMagic) return std::nullopt;
  auto unknown = [&](const std::string& why) {
    return refused(w, w.at.real,
                   " is on a FUSE file system, and who mounted it is unknown: " + why +
                       std::string(kAsTheUser));
  };
  struct statx mount{};
  if (::statx(w.at.fd.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &mount) != 0) {
    const int err = errno;
    return unknown("statx: " + errnoText(err));
  }
  if ((mount.stx_mask & STATX_MNT_ID) == 0) return unknown("this kernel gives no mount ID");
  Result<std::string> table = readMountInfo();
  if (!table) return unknown(table.error().text());
  const std::optional<uid_t> mounter = fuseMounter(*table, mount.stx_mnt_id);
  if (!mounter) return unknown("/proc/self/mountinfo does not say");
  if (*mounter == 0) return std::nullopt;
  return refused(w, w.at.real,
                 " is on a file system that uid " + std::to_string(*mounter) + " mounted" +
                     std::string(kAsThatUser));
}

// Moves the walk to p; root's walk enters only root's directories, on file
// systems whose owners root can believe.
Taken enter(Walk& w, Position p) {
  w.at = std::move(p);
  if (!w.asRoot) return Next::goOn;
  if (w.at.st.st_uid != 0) return belongsToSomeoneElse(w, w.at.real, w.at.st.st_uid);
  if (auto no = mountedBySomeoneElse(w)) return *no;
  return Next::goOn;
}

// Root's walk leaves the directory it holds for entry (none: one to make
// there) only when nobody else can write in it, or, for an entry that is
// there and root's, when the directory is sticky: then nobody else can
// rename or remove the entry either.
std::optional<std::unexpected<Stop>> mayLeaveFor(const Walk& w, const struct stat* entry,
                                                 const std::string& entryShown) {
  if (!w.asRoot) return std::nullopt;
  const std::optional<std::string_view> writers = otherWriters(w.at.fd.get(), w.at.st);
  if (!writers) return std::nullopt;
  if (entry != nullptr && w.throughSticky && (w.at.st.st_mode & S_ISVTX) != 0) {
    if (entry->st_uid == 0) return std::nullopt;
    return belongsToSomeoneElse(w, entryShown, entry->st_uid);
  }
  return writableByOthers(w, *writers);
}

// Opens name in dirFd and looks at what it opened; the error number when
// either fails.
std::expected<Position, int> openAt(int dirFd, const char* name, int flags, std::string real) {
  Fd fd(::openat(dirFd, name, flags | O_CLOEXEC));
  struct stat st{};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  return Position{std::move(fd), st, std::move(real)};
}

// Why the walk could not look at or open path: for root, a directory it may
// not look into stops the run; anything else is a failure to get there.
std::unexpected<Stop> cannotOpen(const Walk& w, std::string_view op, const std::string& path,
                                 int err) {
  if (deniedToRoot(w, err)) return unexaminable(w, path, err);
  return failed(sysFail(op, path, err));
}

Taken goToRoot(Walk& w) {
  std::expected<Position, int> root = openAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY, "/");
  if (!root) return cannotOpen(w, "open", "/", root.error());
  return enter(w, std::move(*root));
}

// ".." in a link's target: the parent of the directory the walk holds, as
// the kernel takes it ("/" at the top).
Taken goUp(Walk& w) {
  const std::string up = dirName(w.at.real);
  std::expected<Position, int> parent = openAt(w.at.fd.get(), "..", O_PATH | O_DIRECTORY, up);
  if (!parent) return cannotOpen(w, "open", up, parent.error());
  return enter(w, std::move(*parent));
}

bool onProc(int fd) {
  struct statfs fs{};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Reads the link name in the directory the walk holds, and puts its target's
// elements before the rest, starting from "/" for an absolute one. A link in
// /proc (/proc/self, a process's cwd, what /dev/fd leads to) leads elsewhere
// for every other process: a path through one would mean another directory
// to the shell and the menu that are to use what we write there.
Taken follow(Walk& w, const Step& step, const std::string& shown) {
  if (onProc(w.at.fd.get())) {
    return refused(w, shown,
                   " is a link in /proc, which leads elsewhere for every other process; give "
                   "the directory's own path");
  }
  if (++w.linksFollowed > kMaxLinks) {
    const std::string& chain = w.through.empty() ? shown : w.through;
    Error error{chain + " is reached through more than " + std::to_string(kMaxLinks) + " links"};
    return std::unexpected(Stop{std::move(error), w.asRoot});
  }
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(w.at.fd.get(), step.name.c_str(), target, sizeof target);
  if (n < 0 || static_cast<size_t>(n) == sizeof target) {
    const int err = n < 0 ? errno : ENAMETOOLONG;
    return cannotOpen(w, "readlink", shown, err);
  }
  if (!step.link) w.through = shown;
  w.links.push_back(shown);
  const std::string_view text(target, static_cast<size_t>(n));
  stepFirstThrough(w.steps, text, w.links.size() - 1);
  if (text.starts_with('/')) return goToRoot(w);
  return Next::goOn;
}

// Opens the directory just made as name, never a link put there since. A
// umask that takes the owner's write or search bit would leave a directory
// we cannot fill; mkdir -p gives those back too, through the descriptor.
Result<Position> openMade(const Walk& w, const std::string& name, const std::string& shown) {
  constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd fd(::openat(w.at.fd.get(), name.c_str(), O_RDONLY | kFlags));
  // A umask that took the owner's read bit: enough to go on, if not to mend.
  if (!fd.valid() && errno == EACCES)
    fd = Fd(::openat(w.at.fd.get(), name.c_str(), O_PATH | kFlags));
  struct stat st{};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    return sysFail("mkdir", shown, err);
  }
  if ((st.st_mode & 0300) != 0300) {
    const mode_t mended = (st.st_mode & 07777) | 0300;
    if (auto changed = changeMode(fd.get(), mended, shown); !changed) {
      return std::unexpected(changed.error());
    }
    st.st_mode = (st.st_mode & ~static_cast<mode_t>(07777)) | mended;
  }
  return Position{std::move(fd), st, shown};
}

// Takes one step: into the directory name, through the link name, or, where
// nothing is there yet, making it (or ending there, when the walk only looks).
Taken step(Walk& w, const Step& step) {
  if (step.name == "..") return goUp(w);
  const std::string shown = joinPath({w.at.real, step.name});
  for (int attempt = 1;; ++attempt) {
    const bool again = attempt < kMaxAttempts;
    struct stat entry{};
    if (::fstatat(w.at.fd.get(), step.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err != ENOENT) return cannotOpen(w, "mkdir", shown, err);
      if (auto no = mayLeaveFor(w, nullptr, shown)) return *no;
      // What a dotfiles manager has yet to make is not ours to make.
      if (step.link) return failed(sysFail("mkdir", w.links[*step.link], EEXIST));
      if (!w.makeMode) return Next::endHere;
      if (::mkdirat(w.at.fd.get(), step.name.c_str(), *w.makeMode) != 0) {
        const int made = errno;
        // Someone else made it meanwhile: looked at as if it had been there.
        if (made == EEXIST && again) continue;
        return failed(sysFail("mkdir", shown, made));
      }
      Result<Position> made = openMade(w, step.name, shown);
      if (!made) return failed(std::unexpected(made.error()));
      return enter(w, std::move(*made));
    }
    if (auto no = mayLeaveFor(w, &entry, shown)) return *no;
    if (S_ISLNK(entry.st_mode)) return follow(w, step, shown);
    if (!S_ISDIR(entry.st_mode)) return failed(sysFail("mkdir", shown, ENOTDIR));
    std::expected<Position, int> next = openAt(w.at.fd.get(), step.name.c_str(),
                                               O_PATH | O_DIRECTORY | O_NOFOLLOW, shown);
    // Swapped for something else since it was looked at: look again.
    if ((!next || !sameFile(next->st, entry)) && again) continue;
    if (!next) return cannotOpen(w, "open", shown, next.error());
    if (!sameFile(next->st, entry)) return failed(sysFail("open", shown, ESTALE));
    return enter(w, std::move(*next));
  }
}

// Walks the steps from where the walk is: the directory reached, or none
// when the walk that only looks ended short of it.
std::expected<std::optional<Position>, Stop> walkSteps(Walk& w) {
  while (!w.steps.empty()) {
    const Step next = std::move(w.steps.back());
    w.steps.pop_back();
    Taken taken = step(w, next);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken == Next::endHere) return std::nullopt;
  }
  // Root writes only where nobody else can, as where it would make something.
  if (auto no = mayLeaveFor(w, nullptr, w.at.real)) return *no;
  return std::move(w.at);
}

Result<WalkedDir> reached(Walk& w, std::string shown) {
  std::expected<std::optional<Position>, Stop> walked = walkSteps(w);
  if (!walked) return std::unexpected(std::move(walked.error().error));
  if (!*walked) return sysFail("open", shown, ENOENT);  // a walk that makes nothing
  Position& at = **walked;
  return WalkedDir{Directory{std::move(at.fd), std::move(shown)}, std::move(at.real),
                   w.linksFollowed, std::move(w.through)};
}

}  // namespace

Result<> checkWalk(std::string_view path, bool asRoot) {
  Walk w{.asRoot = asRoot, .makeMode = std::nullopt};
  stepFirstThrough(w.steps, path, std::nullopt);
  std::optional<Stop> stop;
  if (Taken root = goToRoot(w); !root) {
    stop = std::move(root.error());
  } else if (auto walked = walkSteps(w); !walked) {
    stop = std::move(walked.error());
  }
  if (stop && stop->refused) return std::unexpected(std::move(stop->error));
  return {};
}

Result<> checkProgramDir(std::string_view path) {
  Walk w{.asRoot = true, .makeMode = std::nullopt, .throughSticky = false};
  if (Taken root = goToRoot(w); !root) return std::unexpected(std::move(root.error().error));
  stepFirstThrough(w.steps, path, std::nullopt);
  if (Result<WalkedDir> dir = reached(w, cleanPath(path)); !dir) {
    return std::unexpected(std::move(dir.error()));
  }
  return {};
}

Result<WalkedDir> walkAndMake(std::string_view path, mode_t mode, bool asRoot) {
  Walk w{.asRoot = asRoot, .makeMode = mode};
  if (Taken root = goToRoot(w); !root) return std::unexpected(std::move(root.error().error));
  stepFirstThrough(w.steps, path, std::nullopt);
  return reached(w, cleanPath(path));
}

Result<WalkedDir> walkToExisting(std::string_view path, bool asRoot) {
  Walk w{.asRoot = asRoot, .makeMode = std::nullopt};
  if (Taken root = goToRoot(w); !root) return std::unexpected(std::move(root.error().error));
  stepFirstThrough(w.steps, path, std::nullopt);
  return reached(w, cleanPath(path));
}

Result<WalkedDir> walkAndMakeBelow(const WalkedDir& from, std::string_view path, mode_t mode,
                                   bool asRoot) {
  Walk w{.asRoot = asRoot, .makeMode = mode, .linksFollowed = from.links, .through = from.through};
  std::expected<Position, int> start = openAt(from.dir.fd.get(), ".", O_PATH | O_DIRECTORY,
                                              from.real);
  if (!start) return sysFail("open", from.real, start.error());
  w.at = std::move(*start);
  stepFirstThrough(w.steps, path, std::nullopt);
  return reached(w, joinPath({from.dir.shown, path}));
}

}  // namespace zunk
