// The package managers we know, and running one to install what is missing.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "deps.h"
#include "env.h"
#include "error.h"

namespace zunk {

struct packageName {
  std::string_view PkgConfig;  // the dep it provides
  std::string_view Package;    // the manager's name for it
};

struct pkgManager {
  std::string_view Name;        // shown to the user
  std::string_view Executable;  // its presence on the search path identifies the manager
  std::span<const std::string_view> InstallCmd;  // comes before the package names
  std::span<const packageName> Packages;
};

namespace detail {
inline constexpr std::array<std::string_view, 4> aptInstall{"sudo", "apt-get", "install", "-y"};
inline constexpr std::array<std::string_view, 4> dnfInstall{"sudo", "dnf", "install", "-y"};
inline constexpr std::array<std::string_view, 4> pacmanInstall{"sudo", "pacman", "-S",
                                                               "--noconfirm"};
inline constexpr std::array<std::string_view, 4> zypperInstall{"sudo", "zypper", "install", "-y"};
inline constexpr std::array<packageName, 2> aptPackages{{
    {"webkit2gtk-4.1", "libwebkit2gtk-4.1-0"},
    {"gtk+-3.0", "libgtk-3-0"},
}};
inline constexpr std::array<packageName, 2> dnfPackages{{
    {"webkit2gtk-4.1", "webkit2gtk4.1"},
    {"gtk+-3.0", "gtk3"},
}};
inline constexpr std::array<packageName, 2> pacmanPackages{{
    {"webkit2gtk-4.1", "webkit2gtk-4.1"},
    {"gtk+-3.0", "gtk3"},
}};
inline constexpr std::array<packageName, 2> zypperPackages{{
    {"webkit2gtk-4.1", "webkit2gtk-4.1"},
    {"gtk+-3.0", "gtk3"},
}};
}  // namespace detail

// In order of preference: the first one installed wins.
inline constexpr std::array<pkgManager, 4> pkgManagers{{
    {"apt", "apt-get", detail::aptInstall, detail::aptPackages},
    {"dnf", "dnf", detail::dnfInstall, detail::dnfPackages},
    {"pacman", "pacman", detail::pacmanInstall, detail::pacmanPackages},
    {"zypper", "zypper", detail::zypperInstall, detail::zypperPackages},
}};

// The manager's package for a pkg-config module, if it has one.
std::optional<std::string_view> packageFor(const pkgManager& pm, std::string_view pkgConfig);

// The first row of pkgManagers whose executable is on the search path.
std::optional<pkgManager> detectPkgManager(std::string_view searchPath = searchPathVariable());

// Runs the manager's install command for the missing libraries, with the
// terminal as its input and our own output and error streams, so that sudo
// can ask for the password and the manager can talk to the user.
Result<> installDeps(const pkgManager& pm, std::span<const dep> missing,
                     std::string_view searchPath = searchPathVariable());

}  // namespace zunk
