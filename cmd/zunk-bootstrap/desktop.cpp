#include "desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <span>

#include "assets.h"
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

Result<> writeDesktopFile(const std::string& path, std::span<const unsigned char> data) {
  if (auto made = makeDirs(dirName(path), 0755); !made) return made;
  return replaceFileContents(path, data, 0644);
}

constexpr std::string_view kHandlerLine = "x-scheme-handler/zunk=zunk.desktop";

// Why xdg-mime must not rewrite list, or nothing when it may. It replaces
// the file: a link that a dotfiles manager keeps there would come back a
// plain file, and a FIFO would keep it (and us) waiting for good. A file its
// owner made read-only, or another user's, is not ours to rewrite; as root
// the kernel would let us, hence the owner's bit, not access().
Result<> rewritable(const std::string& list) {
  struct stat st{};
  if (::lstat(list.c_str(), &st) != 0) return {};  // none yet: xdg-mime makes it
  if (S_ISLNK(st.st_mode)) return fail(list + " is a symbolic link");
  if (!S_ISREG(st.st_mode)) return fail(list + " is not a regular file");
  if (st.st_uid != ::geteuid()) {
    return fail(list + " belongs to uid " + std::to_string(st.st_uid));
  }
  if ((st.st_mode & S_IWUSR) == 0) return fail(list + " is read-only");
  return {};
}

// Makes zunk.desktop the default handler of zunk: links, with xdg-mime in
// configDir, or says why it would not and what to add by hand. xdg-mime from
// xdg-utils 1.2 writes mimeapps.list without making its directory first, and
// where that is missing registers nothing, silently; the directory is
// private, as the XDG base directories are.
Result<> registerZunkSchemeDefault(const Result<std::string>& configDir,
                                   std::string_view searchPath) {
  if (!lookPath("xdg-mime", searchPath)) return {};
  const std::string advice = "; add " + std::string(kHandlerLine) +
                             " under [Default Applications] ";
  if (!configDir) return fail(configDir.error().text() + advice + "in its mimeapps.list");
  if (auto may = rewritable(joinPath({*configDir, "mimeapps.list"})); !may) {
    return fail(may.error().text() + advice + "there");
  }
  (void)makeDirs(*configDir, 0700);
  (void)runTool({"xdg-mime", "default", "zunk.desktop", "x-scheme-handler/zunk"}, {}, searchPath);
  return {};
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

DesktopOutcome installDesktopEntry(const std::string& exePath, const std::string& home,
                                   const Result<std::string>& configDir,
                                   std::string_view searchPath) {
  const std::string appsDir = joinPath({home, kApplicationsDir});
  const std::string entryPath = joinPath({appsDir, "zunk.desktop"});
  const std::string hicolor = joinPath({home, kIconThemeDir});
  const std::string iconPath = joinPath({home, kIconDir, "zunk.png"});

  // Each step goes ahead whatever became of the ones before it. Both files
  // replace what is there in one step, so a link at their names is replaced
  // rather than followed, and a failure leaves the old file whole.
  DesktopOutcome outcome;
  const std::string entry = bootstrapDesktopEntry(exePath, iconPath);
  if (auto written = writeDesktopFile(entryPath, bytesOf(entry)); !written) {
    outcome.entryFailure = written.error();
  }
  if (auto written = writeDesktopFile(iconPath, appIcon()); !written) {
    outcome.iconFailure = written.error();
  }
  outcome.inMenu = !outcome.entryFailure || isRegularFile(entryPath);

  (void)runTool({"update-desktop-database", appsDir}, {}, searchPath);
  // Registered only for an entry that is there to start.
  if (outcome.inMenu) {
    if (auto registered = registerZunkSchemeDefault(configDir, searchPath); !registered) {
      outcome.handlerFailure = registered.error();
    }
  }
  // The entry names its icon by its full path and needs no cache. A cache
  // that is already there must learn of the icon; a new one would hide the
  // icons that other programs add later, as GTK trusts a cache newer than
  // its directory.
  if (isRegularFile(joinPath({hicolor, "icon-theme.cache"}))) {
    (void)runTool({"gtk-update-icon-cache", "-f", "-t", hicolor}, {}, searchPath);
  }
  return outcome;
}

}  // namespace zunk
