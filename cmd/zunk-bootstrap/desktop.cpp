#include "desktop.h"

#include "assets.h"
#include "env.h"
#include "files.h"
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

void refreshDesktopDatabase(const std::string& dir) {
  (void)runTool({"update-desktop-database", dir});
}

void registerZunkSchemeDefault() {
  (void)runTool({"xdg-mime", "default", "zunk.desktop", "x-scheme-handler/zunk"});
}

void refreshIconCache(const std::string& dir) {
  (void)runTool({"gtk-update-icon-cache", "-f", "-t", dir});
}

void installDesktopEntry(const std::string& exePath) {
  Result<std::string> home = homeDir();
  if (!home) return;
  const std::string iconPath =
      joinPath({*home, ".local", "share", "icons", "hicolor", "256x256", "apps", "zunk.png"});
  const std::string entry = bootstrapDesktopEntry(exePath, iconPath);

  // Each step goes ahead whatever became of the ones before it. Both files
  // replace what is there in one step, so a link at their names is replaced
  // rather than followed, and a failure leaves the old file whole.
  const std::string appsDir = joinPath({*home, ".local", "share", "applications"});
  if (makeDirs(appsDir, 0755)) {
    (void)replaceFileContents(joinPath({appsDir, "zunk.desktop"}), bytesOf(entry), 0644);
  }
  if (makeDirs(dirName(iconPath), 0755)) (void)replaceFileContents(iconPath, appIcon(), 0644);

  refreshDesktopDatabase(appsDir);
  registerZunkSchemeDefault();
  refreshIconCache(joinPath({*home, ".local", "share", "icons", "hicolor"}));
}

}  // namespace zunk
