// Desktop integration of a real install, checked with the freedesktop tools
// a desktop uses: the menu entry, the icon, and zunk: links that start the
// installed program. Everything happens in a throwaway home.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "test_support.h"

namespace zunk::testing {
namespace {

// What XDG_DATA_HOME is for a test.
enum class DataHome { standard, elsewhere, unset, empty, relative };

// Its value, or none for unset.
std::optional<std::string> dataHomeFor(const Sandbox& box, DataHome which) {
  switch (which) {
    case DataHome::standard: return box.home + "/.local/share";
    case DataHome::elsewhere: return box.root / "data";
    case DataHome::unset: return std::nullopt;
    case DataHome::empty: return "";
    case DataHome::relative: return "data";
  }
  return std::nullopt;
}

// A sandbox whose desktop looks only inside it, with the stand-in
// application recording how it was started.
struct Desktop {
  explicit Desktop(std::string_view homeName = "home", DataHome which = DataHome::standard)
      : box(homeName), dataHome(dataHomeFor(box, which)) {}
  Sandbox box;
  std::optional<std::string> dataHome;  // XDG_DATA_HOME; none: unset
  // Where the menu looks: XDG_DATA_HOME when it is an absolute path.
  std::string data = dataHome && dataHome->starts_with('/') ? *dataHome
                                                            : box.home + "/.local/share";
  std::string started = box.root / "started.log";
  std::string apps = data + "/applications";
  std::string hicolor = data + "/icons/hicolor";
  std::string entry = apps + "/zunk.desktop";
  std::string icon = hicolor + "/256x256/apps/zunk.png";

  // No desktop environment named: xdg-open and xdg-mime use their generic mode.
  std::vector<std::string> env(const std::string& path = "") const {
    std::vector<std::string> env = box.env(path.empty() ? box.tools + ":/usr/bin:/bin" : path);
    if (dataHome) env.push_back("XDG_DATA_HOME=" + *dataHome);
    env.push_back("XDG_CONFIG_HOME=" + box.home + "/.config");
    env.push_back("DISPLAY=:99");
    env.push_back("ZUNK_STANDIN_LOG=" + started);
    return env;
  }
  // From the sandbox's root, where a relative XDG_DATA_HOME would lead.
  RunResult install(const std::string& path = "") const {
    return run({installerPath()}, {.env = env(path), .cwd = box.root.path()});
  }
  // Runs a desktop tool and returns the arguments the program was started with.
  std::string follow(const std::vector<std::string>& argv, std::string_view expected) const {
    ::unlink(started.c_str());
    RunResult r = run(argv, {.env = env()});
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
    return waitForContent(started, expected);
  }
};

TEST(DesktopIntegration, RegistersTheEntryTheIconAndTheLinkHandler) {
  Desktop d;
  RunResult r = d.install();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, installSuccessText(d.box, false));

  // The default handler is what xdg-mime wrote: a query could answer from
  // the database alone.
  EXPECT_NE(readFile(d.box.home + "/.config/mimeapps.list")
                .find("\nx-scheme-handler/zunk=zunk.desktop\n"),
            std::string::npos)
      << readFile(d.box.home + "/.config/mimeapps.list");
  EXPECT_EQ(modeOf(d.box.home + "/.config"), 0700u);
  RunResult query = run({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/zunk"},
                        {.env = d.env()});
  EXPECT_EQ(query.out, "zunk.desktop\n") << query.err;
  EXPECT_NE(readFile(d.apps + "/mimeinfo.cache").find("\nx-scheme-handler/zunk=zunk.desktop;\n"),
            std::string::npos);
  // No icon cache is made: one would hide the icons other programs add later.
  EXPECT_FALSE(exists(d.hicolor + "/icon-theme.cache"));
  EXPECT_TRUE(readFile(d.icon) == iconBytes());

  RunResult valid = run({"/usr/bin/desktop-file-validate", d.entry});
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  EXPECT_EQ(modeOf(d.entry), 0644u);
  EXPECT_EQ(modeOf(d.icon), 0644u);
  for (const std::string& dir :
       {d.box.home + "/.local/share", d.apps, d.box.home + "/.local/share/icons", d.hicolor,
        d.hicolor + "/256x256", d.hicolor + "/256x256/apps"}) {
    EXPECT_EQ(modeOf(dir), 0755u) << dir;
  }

  // Installing again writes the same files over the old ones, and an icon
  // cache that is there by then learns of the icon.
  const std::string firstEntry = readFile(d.entry);
  ::unlink(d.icon.c_str());
  writeFile(d.hicolor + "/icon-theme.cache", "");
  ASSERT_EQ(d.install().exitCode, 0);
  EXPECT_EQ(readFile(d.entry), firstEntry);
  EXPECT_TRUE(readFile(d.icon) == iconBytes());
  EXPECT_NE(readFile(d.hicolor + "/icon-theme.cache").find("zunk"), std::string::npos);
}

// The menu reads its entries and icons from XDG_DATA_HOME when that is an
// absolute path, and from ~/.local/share when it is unset, empty or relative
// (which desktops ignore): the entry and the icon go there, the menu's
// database there learns of zunk, a link reaches it, and nothing is written
// where the menu does not look.
TEST(DesktopIntegration, TheEntryAndTheIconGoWhereTheMenuLooks) {
  struct Case {
    const char* name;
    DataHome which;
  } cases[] = {
      {"XDG_DATA_HOME elsewhere", DataHome::elsewhere},
      {"XDG_DATA_HOME unset", DataHome::unset},
      {"XDG_DATA_HOME empty", DataHome::empty},
      {"XDG_DATA_HOME relative", DataHome::relative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop d("home", c.which);
    RunResult r = d.install();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, installSuccessText(d.box, false));
    EXPECT_NE(readFile(d.entry).find("\nIcon=" + d.icon + "\n"), std::string::npos)
        << readFile(d.entry);
    EXPECT_TRUE(readFile(d.icon) == iconBytes());
    EXPECT_NE(readFile(d.apps + "/mimeinfo.cache").find("\nx-scheme-handler/zunk=zunk.desktop;\n"),
              std::string::npos);
    const std::string notHere = c.which == DataHome::elsewhere ? d.box.home + "/.local/share"
                                                               : d.box.root / "data";
    EXPECT_FALSE(exists(notHere)) << notHere;
    // xdg-utils takes even a relative value, from wherever it runs.
    if (c.which != DataHome::relative) {
      EXPECT_EQ(d.follow({"/usr/bin/xdg-open", "zunk://hello"}, "[zunk://hello]\n"),
                "[zunk://hello]\n");
    }
  }
}

TEST(DesktopIntegration, ALinkOrTheMenuStartsTheInstalledProgram) {
  Desktop d;
  ASSERT_EQ(d.install().exitCode, 0);
  EXPECT_EQ(d.follow({"/usr/bin/xdg-open", "zunk://hello"}, "[zunk://hello]\n"),
            "[zunk://hello]\n");
  EXPECT_EQ(d.follow({"/usr/bin/gio", "open", "zunk://hello"}, "[zunk://hello]\n"),
            "[zunk://hello]\n");
  EXPECT_EQ(d.follow({"/usr/bin/gio", "launch", d.entry, "zunk://hello"}, "[zunk://hello]\n"),
            "[zunk://hello]\n");
  EXPECT_EQ(d.follow({ZUNK_LAUNCH_DESKTOP_ACTION, d.entry, "new-window"}, "[--new-window]\n"),
            "[--new-window]\n");
}

TEST(DesktopIntegration, GLibStartsItFromAHomeWithCharactersTheExecKeyReserves) {
  // A "%" is left out: GLib checks that the program exists before it undoes
  // the "%%" of the Exec key, so it loads no entry for such a path at all.
  // A line feed or a tab must not break the entry into other keys either.
  for (const char* home :
       {"my home", "a\"b", "a\\b", "a$b", "a`b", "h\nExec=false\nX-a=", "t\tb"}) {
    SCOPED_TRACE(::testing::PrintToString(home));
    Desktop d(home);
    ASSERT_EQ(d.install().exitCode, 0);
    EXPECT_EQ(d.follow({"/usr/bin/gio", "launch", d.entry, "zunk://hello"}, "[zunk://hello]\n"),
              "[zunk://hello]\n");
    EXPECT_EQ(d.follow({ZUNK_LAUNCH_DESKTOP_ACTION, d.entry, "new-window"}, "[--new-window]\n"),
              "[--new-window]\n");
  }
}

TEST(DesktopIntegration, WithoutTheDesktopToolsBothFilesAreStillWritten) {
  Desktop d;
  RunResult r = d.install(d.box.tools);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, installSuccessText(d.box, false));
  EXPECT_TRUE(exists(d.entry));
  EXPECT_TRUE(readFile(d.icon) == iconBytes());
  EXPECT_FALSE(exists(d.apps + "/mimeinfo.cache"));
}

TEST(DesktopIntegration, AnApplicationsDirectoryThatCannotBeMadeStopsNothing) {
  Desktop d;
  ASSERT_EQ(::mkdir((d.box.home + "/.local").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d.box.home + "/.local/share").c_str(), 0755), 0);
  writeFile(d.apps, "a file where the applications directory should be");
  RunResult r = d.install();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "warning: could not add zunk to the app menu: mkdir " + d.apps +
                       ": not a directory\n" + installSuccessText(d.box, false, false));
  EXPECT_TRUE(readFile(d.icon) == iconBytes());
  EXPECT_TRUE(exists(d.box.installed()));
}

// A mimeapps.list that a dotfiles manager keeps as a link is left to it:
// xdg-mime would replace the link with a plain file. The user is told what
// to add; links still reach zunk through its entry while nothing else
// claims them.
TEST(DesktopIntegration, LeavesALinkedMimeappsListAsItIs) {
  Desktop d;
  const std::string list = d.box.home + "/.config/mimeapps.list";
  const std::string dotfiles = d.box.root / "dotfiles-mimeapps.list";
  const std::string others = "[Default Applications]\nx-scheme-handler/other=other.desktop\n";
  ASSERT_EQ(::mkdir((d.box.home + "/.config").c_str(), 0700), 0);
  writeFile(dotfiles, others);
  ASSERT_EQ(::symlink(dotfiles.c_str(), list.c_str()), 0);
  RunResult r = d.install();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "warning: could not make zunk the default handler of zunk: links: " + list +
                       " is a symbolic link; add x-scheme-handler/zunk=zunk.desktop under "
                       "[Default Applications] there\n" +
                       installSuccessText(d.box, false));
  EXPECT_EQ(readFile(dotfiles), others);
  struct stat st{};
  EXPECT_TRUE(::lstat(list.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_EQ(d.follow({"/usr/bin/xdg-open", "zunk://hello"}, "[zunk://hello]\n"),
            "[zunk://hello]\n");
}

// xdg-mime writes a new mimeapps.list and renames it over the old one: the
// list that was there keeps its mode all the same, with the handler added
// to what it held. A new one has the mode xdg-mime gives it.
TEST(DesktopIntegration, AMimeappsListKeepsItsMode) {
  const std::string others = "[Default Applications]\nx-scheme-handler/other=other.desktop\n";
  for (mode_t mode : {0600u, 0640u, 0u}) {
    SCOPED_TRACE(mode == 0 ? std::string("no mimeapps.list yet") : std::to_string(mode));
    Desktop d;
    const std::string list = d.box.home + "/.config/mimeapps.list";
    ASSERT_EQ(::mkdir((d.box.home + "/.config").c_str(), 0700), 0);
    if (mode != 0) writeFile(list, others, mode);
    RunResult r = d.install();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, installSuccessText(d.box, false));
    EXPECT_EQ(modeOf(list), mode != 0 ? mode : 0644u);
    const std::string now = readFile(list);
    EXPECT_NE(now.find("\nx-scheme-handler/zunk=zunk.desktop\n"), std::string::npos) << now;
    if (mode != 0) EXPECT_NE(now.find("x-scheme-handler/other=other.desktop\n"), std::string::npos);
  }
}

// The longest path the system takes, with the NUL that ends it: PATH_MAX.
constexpr size_t kPathMax = 4096;

// A home whose path is length bytes long below box's root, in elements
// that a file system takes.
std::string homeNameOfLength(size_t length) {
  const size_t wanted = length - Sandbox().root.path().size() - 1;  // the same pattern every time
  std::string name;
  while (wanted - name.size() > 200) name += std::string(199, 'h') + "/";
  return name + std::string(wanted - name.size(), 'h');
}

// Paths that other programs could not use, in what the installer writes
// and shows: a program path the system cannot take whole stops the install
// before anything is written; a menu entry or icon it cannot take, or one a
// menu would not read (not UTF-8), is not written, and no menu is spoken
// of; nor is mimeapps.list where the system cannot take its path. Where an
// entry is written, desktop-file-validate accepts it.
TEST(DesktopIntegration, PathsTheSystemOrAMenuCannotTakeAreNotWritten) {
  const std::string limit = ", and the system takes paths of at most " +
                            std::to_string(kPathMax - 1);
  struct Case {
    const char* name;
    std::string homeName;
    std::string dataHome;    // "" for none; "ROOT/" stands for the sandbox's root
    std::string configHome;  // the same for XDG_CONFIG_HOME; "" for ~/.config
    int exitCode;
    bool entry;  // an entry and an icon are written
    // The warnings or the error, given the sandbox's home.
    std::function<std::string(const std::string&)> said;
  } cases[] = {
      {"a home just short enough for the program, too long for the entry and the icon",
       homeNameOfLength(kPathMax - 1 - std::string_view("/.local/bin/zunk").size()), "", "", 0,
       false,
       [&](const std::string& home) {
         return "warning: could not add zunk to the app menu: the menu entry's path would be " +
                std::to_string((home + "/.local/share/applications/zunk.desktop").size()) +
                " bytes long" + limit + "\nwarning: could not add the zunk icon: the icon's path " +
                "would be " +
                std::to_string(
                    (home + "/.local/share/icons/hicolor/256x256/apps/zunk.png").size()) +
                " bytes long" + limit + "\n";
       }},
      {"a home too long for the program",
       homeNameOfLength(kPathMax - std::string_view("/.local/bin/zunk").size()), "", "", 1, false,
       [&](const std::string&) {
         return "error: find home directory: $HOME is too long: the program's path there, "
                "$HOME/.local/bin/zunk, would be " +
                std::to_string(kPathMax) + " bytes long" + limit + "\n";
       }},
      {"a home that is not UTF-8", "h\xff\xfe", "", "", 0, false,
       [](const std::string&) {
         return std::string(
             "warning: could not add zunk to the app menu: the program's path is not valid "
             "UTF-8, and a menu entry must be; no icon was added either\n");
       }},
      {"a data directory that is not UTF-8", "home", "ROOT/data\xe9", "", 0, false,
       [](const std::string&) {
         return std::string(
             "warning: could not add zunk to the app menu: the icon's path is not valid UTF-8, "
             "and a menu entry must be; no icon was added either\n");
       }},
      {"a home in UTF-8 beyond ASCII", "zo\xc3\xab \xe2\x82\xac", "", "", 0, true,
       [](const std::string&) { return std::string(); }},
      // xdg-mime is not asked to write where nobody could read.
      {"a configuration directory too long for mimeapps.list", "home", "",
       "ROOT/" + homeNameOfLength(kPathMax + 3 - std::string_view("/mimeapps.list").size()), 0,
       true,
       [&](const std::string&) {
         return "warning: could not make zunk the default handler of zunk: links: the path of "
                "mimeapps.list would be " +
                std::to_string(kPathMax + 3) + " bytes long" + limit + "\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop d(c.homeName, DataHome::unset);
    ASSERT_EQ(run({"/bin/mkdir", "-p", d.box.home}).exitCode, 0);
    std::vector<std::string> env = d.env();
    std::string data = d.data;
    if (!c.dataHome.empty()) {
      data = d.box.root.path() + c.dataHome.substr(4);
      env.push_back("XDG_DATA_HOME=" + data);
    }
    if (!c.configHome.empty()) {
      std::erase_if(env, [](const std::string& v) { return v.starts_with("XDG_CONFIG_HOME="); });
      env.push_back("XDG_CONFIG_HOME=" + d.box.root.path() + c.configHome.substr(4));
    }
    const std::string entry = data + "/applications/zunk.desktop";
    const std::string icon = data + "/icons/hicolor/256x256/apps/zunk.png";
    RunResult r = run({installerPath()}, {.env = env});
    EXPECT_EQ(r.exitCode, c.exitCode);
    const std::string closing = c.exitCode == 0 ? installSuccessText(d.box, false, c.entry)
                                                : std::string();
    EXPECT_EQ(r.err, c.said(d.box.home) + closing);
    EXPECT_EQ(exists(d.box.installed()), c.exitCode == 0);
    if (c.exitCode != 0) EXPECT_FALSE(exists(d.box.home + "/.local"));
    EXPECT_EQ(exists(entry), c.entry);
    EXPECT_EQ(exists(icon), c.entry);
    if (c.entry) {
      RunResult valid = run({"/usr/bin/desktop-file-validate", entry});
      EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
      EXPECT_EQ(d.follow({"/usr/bin/gio", "launch", entry, "zunk://hello"}, "[zunk://hello]\n"),
                "[zunk://hello]\n");
    }
  }
}

// The README's commands for removing zunk, run after an install as a user
// would run them, whatever XDG_DATA_HOME says: every trace of zunk goes, in
// the data directory and where earlier versions wrote, and what other
// programs wrote stays.
TEST(DesktopIntegration, TheReadmesRemovalCommandsUndoAnInstall) {
  const std::string readme = readFile(ZUNK_README);
  const std::string begin = "<!-- removal: begin -->\n```sh\n", end = "```\n<!-- removal: end -->";
  const size_t from = readme.find(begin), to = readme.find(end);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to)
      << "no removal block in " << ZUNK_README;
  const std::string commands = readme.substr(from + begin.size(), to - from - begin.size());

  for (DataHome which : {DataHome::standard, DataHome::elsewhere, DataHome::relative}) {
    Desktop d("home", which);
    SCOPED_TRACE("XDG_DATA_HOME=" + d.dataHome.value_or("(unset)"));
    ASSERT_EQ(run({"/bin/mkdir", "-p", d.box.home + "/.config", d.apps}).exitCode, 0);
    const std::string others = "[Default Applications]\nx-scheme-handler/other=other.desktop\n";
    writeFile(d.box.home + "/.config/mimeapps.list", others);
    writeFile(d.apps + "/other.desktop",
              "[Desktop Entry]\nName=other\nExec=/bin/true %u\nType=Application\n"
              "MimeType=x-scheme-handler/other;\n");
    ASSERT_EQ(d.install().exitCode, 0);
    // As earlier versions of the installer left them.
    const std::string earlier = d.box.home + "/.local/share";
    ASSERT_EQ(run({"/bin/mkdir", "-p", earlier + "/applications",
                   earlier + "/icons/hicolor/256x256/apps"})
                  .exitCode,
              0);
    writeFile(earlier + "/applications/zunk.desktop", readFile(d.entry));
    writeFile(earlier + "/icons/hicolor/256x256/apps/zunk.png", iconBytes());
    writeFile(earlier + "/icons/hicolor/icon-theme.cache", "");
    ASSERT_EQ(run({"/usr/bin/update-desktop-database", earlier + "/applications"}).exitCode, 0);

    RunResult r = run({"/bin/sh", "-ec", commands}, {.env = d.env()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& gone :
         {d.box.installed(), d.entry, d.icon, earlier + "/applications/zunk.desktop",
          earlier + "/icons/hicolor/256x256/apps/zunk.png",
          earlier + "/icons/hicolor/icon-theme.cache"}) {
      EXPECT_FALSE(exists(gone)) << gone;
    }
    EXPECT_EQ(readFile(d.box.home + "/.config/mimeapps.list").find("zunk"), std::string::npos)
        << readFile(d.box.home + "/.config/mimeapps.list");
    EXPECT_NE(readFile(d.box.home + "/.config/mimeapps.list")
                  .find("x-scheme-handler/other=other.desktop\n"),
              std::string::npos);
    for (const std::string& apps : {d.apps, earlier + "/applications"}) {
      EXPECT_EQ(readFile(apps + "/mimeinfo.cache").find("zunk"), std::string::npos) << apps;
    }
    EXPECT_NE(readFile(d.apps + "/mimeinfo.cache").find("x-scheme-handler/other=other.desktop;"),
              std::string::npos);
    RunResult query = run({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/zunk"},
                          {.env = d.env()});
    EXPECT_EQ(query.out, "");
  }
}

}  // namespace
}  // namespace zunk::testing
