#include "desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>

#include "assets.h"
#include "dir_walk.h"
#include "files.h"
#include "install_dirs.h"
#include "paths.h"
#include "process.h"
#include "temp_file.h"

namespace zunk {
namespace {

// Characters that make an Exec argument need quoting.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::span<const unsigned char> bytesOf(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A value of the file's string type: backslash, line feed, tab and carriage
// return written as escapes, so any text stays one value on one line.
std::string escapeStringValue(std::string_view text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

constexpr std::string_view kHandlerLine = "x-scheme-handler/zunk=zunk.desktop";

// Why xdg-mime must not rewrite the mimeapps.list in config (shown as list),
// or the mode of the one there (none: there is none yet) when it may. It
// replaces the file: a link that a dotfiles manager keeps there would come
// back a plain file, and a FIFO would keep it (and us) waiting for good. A
// file its owner made read-only, or another user's, is not ours to rewrite;
// as root the kernel would let us, hence the owner's bit, not access().
Result<std::optional<mode_t>> rewritable(const Directory& config, const std::string& list) {
  struct stat st{};
  if (::fstatat(config.fd.get(), "mimeapps.list", &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;  // none yet: xdg-mime makes it
    return sysFail("stat", list, err);
  }
  if (S_ISLNK(st.st_mode)) return fail(list + " is a symbolic link");
  if (!S_ISREG(st.st_mode)) return fail(list + " is not a regular file");
  if (st.st_uid != ::geteuid()) {
    return fail(list + " belongs to uid " + std::to_string(st.st_uid));
  }
  if ((st.st_mode & S_IWUSR) == 0) return fail(list + " is read-only");
  return st.st_mode & 07777;
}

// xdg-mime writes a new mimeapps.list and renames it over the old one, with
// the mode a new file gets: a private list would come out readable by all.
// The old mode goes back on the file that is there now when it is ours and
// has no other name, through a descriptor that no link leads to. A failure
// here can come only where xdg-mime could not have written either.
void keepMode(const Directory& config, mode_t mode) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Fd list(::openat(config.fd.get(), "mimeapps.list", O_RDONLY | kFlags));
  // The mode xdg-mime gave it may deny us reading but not writing.
  if (!list.valid() && errno == EACCES) {
    list = Fd(::openat(config.fd.get(), "mimeapps.list", O_WRONLY | kFlags));
  }
  struct stat st{};
  if (!list.valid() || ::fstat(list.get(), &st) != 0) return;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return;
  if ((st.st_mode & 07777) != mode) (void)changeMode(list.get(), mode, "mimeapps.list");
}

// Makes zunk.desktop the default handler of zunk: links, with xdg-mime in
// the configuration directory, or says why it would not and what to add by
// hand. xdg-mime from xdg-utils 1.2 writes mimeapps.list without making its
// directory first, and where that is missing registers nothing, silently;
// the directory is private, as the XDG base directories are. xdg-mime is
// told the directory the walk reached, so that it writes where the walk
// looked rather than where its path may lead by then.
Result<> registerZunkSchemeDefault(const InstallDirs& dirs, std::string_view searchPath) {
  if (!lookPath("xdg-mime", searchPath)) return {};
  const std::string advice = "; add " + std::string(kHandlerLine) +
                             " under [Default Applications] ";
  if (!dirs.configDir) return fail(dirs.configDir.error().text() + advice + "in its mimeapps.list");
  Result<WalkedDir> config = walkAndMake(*dirs.configDir, 0700, dirs.asRoot);
  if (!config) return fail(config.error().text() + advice + "in its mimeapps.list");
  const std::string list = joinPath({config->real, "mimeapps.list"});
  if (auto fits = fitsPathMax(list, "the path of mimeapps.list"); !fits) return fits;
  Result<std::optional<mode_t>> mode = rewritable(config->dir, list);
  if (!mode) return fail(mode.error().text() + advice + "there");
  if (auto ran = runTool({"xdg-mime", "default", "zunk.desktop", "x-scheme-handler/zunk"}, {},
                         searchPath, {"XDG_CONFIG_HOME=" + config->real});
      !ran) {
    return fail("xdg-mime: " + ran.error().text() + advice + "in " + list);
  }
  if (*mode) keepMode(config->dir, **mode);
  return {};
}

// Why no menu entry can be made for these paths, or nothing: a menu reads
// an entry only in UTF-8 (Desktop Entry Specification, "Basic format of the
// file"), and its Exec and Icon lines hold them. The icon serves only the
// entry, so it goes with it.
std::optional<Error> notUtf8(std::string_view exePath, std::string_view iconPath) {
  for (auto [path, what] :
       {std::pair{exePath, "the program's path"}, std::pair{iconPath, "the icon's path"}}) {
    if (!isValidUtf8(path)) {
      return Error{std::string(what) +
                   " is not valid UTF-8, and a menu entry must be; no icon was added either"};
    }
  }
  return std::nullopt;
}

// Both files replace what is there in one step, so a link at their names is
// replaced rather than followed, and a failure leaves the old file whole. A
// file whose path the system cannot take whole is not written: whatever
// reads it by that path could not. The walk to the directory, when it got
// there, is left in reached.
Result<> writeEntry(const std::string& appsDir, std::string_view entry, bool asRoot,
                    std::optional<WalkedDir>& reached) {
  if (auto fits = fitsPathMax(joinPath({appsDir, "zunk.desktop"}), "the menu entry's path");
      !fits) {
    return fits;
  }
  Result<WalkedDir> apps = walkAndMake(appsDir, 0755, asRoot);
  if (!apps) return std::unexpected(apps.error());
  reached = std::move(*apps);
  return replaceFileIn(reached->dir, "zunk.desktop", bytesOf(entry), 0644);
}

Result<> writeIcon(const std::string& hicolorDir, bool asRoot, std::optional<WalkedDir>& reached) {
  const std::string iconPath = joinPath({hicolorDir, kIconSizeDir, "zunk.png"});
  if (auto fits = fitsPathMax(iconPath, "the icon's path"); !fits) return fits;
  Result<WalkedDir> hicolor = walkAndMake(hicolorDir, 0755, asRoot);
  if (!hicolor) return std::unexpected(hicolor.error());
  reached = std::move(*hicolor);
  Result<WalkedDir> icons = walkAndMakeBelow(*reached, kIconSizeDir, 0755, asRoot);
  if (!icons) return std::unexpected(icons.error());
  return replaceFileIn(icons->dir, "zunk.png", appIcon(), 0644);
}

bool holdsRegularFile(const WalkedDir& dir, const char* name) {
  struct stat st{};
  return ::fstatat(dir.dir.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string desktopEscape(std::string_view path) {
  const bool quote = path.find_first_of(kReserved) != std::string_view::npos;
  std::string arg;
  if (quote) arg += '"';
  for (char c : path) {
    if (c == '%') {
      arg += "%%";  // a lone "%" would start a field code
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    arg += c;
  }
  if (quote) arg += '"';

  // The file's own string escapes apply before the quoting above is read.
  return escapeStringValue(arg);
}

std::string bootstrapDesktopEntry(std::string_view exePath, std::string_view iconPath) {
  const std::string exec = desktopEscape(exePath);
  // Laid out as the file is: one of its lines a line here.
  // clang-format off
  return "[Desktop Entry]\n"
         "Name=zunk\n"
         "Comment=Agentic IDE\n"
         "Exec=" + exec + " %u\n"
         "Icon=" + escapeStringValue(iconPath) + "\n"
         "Terminal=false\n"
         "Type=Application\n"
         "Categories=Development;IDE;\n"
         "MimeType=x-scheme-handler/zunk;\n"
         "Actions=new-window;\n"
         "StartupNotify=true\n"
         "StartupWMClass=Zunk\n"
         "\n"
         "[Desktop Action new-window]\n"
         "Name=New Window\n"
         "Exec=" + exec + " --new-window\n";
  // clang-format on
}

DesktopOutcome installDesktopEntry(const std::string& exePath, const InstallDirs& dirs,
                                   std::string_view searchPath) {
  const std::string appsDir = joinPath({dirs.dataDir, kApplicationsDir});
  const std::string hicolorDir = joinPath({dirs.dataDir, kIconThemeDir});
  const std::string iconPath = joinPath({hicolorDir, kIconSizeDir, "zunk.png"});

  // Each step goes ahead whatever became of the ones before it. A menu
  // would not read an entry that is not UTF-8: none is written, nor an icon
  // for it.
  DesktopOutcome outcome;
  std::optional<WalkedDir> apps;     // for the menu's database
  std::optional<WalkedDir> hicolor;  // for an icon cache
  if (std::optional<Error> unreadable = notUtf8(exePath, iconPath)) {
    outcome.entryFailure = *unreadable;
  } else {
    const std::string entry = bootstrapDesktopEntry(exePath, iconPath);
    if (auto written = writeEntry(appsDir, entry, dirs.asRoot, apps); !written) {
      outcome.entryFailure = written.error();
    }
    if (auto written = writeIcon(hicolorDir, dirs.asRoot, hicolor); !written) {
      outcome.iconFailure = written.error();
    }
    // An earlier entry counts.
    outcome.inMenu = !outcome.entryFailure || isRegularFile(joinPath({appsDir, "zunk.desktop"}));
  }

  // The tools are given the directories the walks reached.
  if (apps) (void)runTool({"update-desktop-database", apps->real}, {}, searchPath);
  // Registered only for an entry that is there to start.
  if (outcome.inMenu) {
    if (auto registered = registerZunkSchemeDefault(dirs, searchPath); !registered) {
      outcome.handlerFailure = registered.error();
    }
  }
  // The entry names its icon by its full path and needs no cache. A cache
  // that is already there must learn of the icon; a new one would hide the
  // icons that other programs add later, as GTK trusts a cache newer than
  // its directory.
  if (hicolor && holdsRegularFile(*hicolor, "icon-theme.cache")) {
    (void)runTool({"gtk-update-icon-cache", "-f", "-t", hicolor->real}, {}, searchPath);
  }
  return outcome;
}

}  // namespace zunk
