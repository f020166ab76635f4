// The package managers we know, and running one to install what is missing.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "deps.h"
#include "error.h"

namespace zunk {

struct PackageName {
  std::string_view pkgConfig;  // the dep it provides
  std::string_view package;    // the manager's name for it
};

struct PackageManager {
  std::string_view name;        // shown to the user
  std::string_view executable;  // its presence on the search path identifies the manager
  std::span<const std::string_view> installCmd;  // comes before the package names
  std::span<const PackageName> packages;
};

namespace detail {
inline constexpr std::array<std::string_view, 4> aptInstall{"sudo", "apt-get", "install", "-y"};
inline constexpr std::array<std::string_view, 4> dnfInstall{"sudo", "dnf", "install", "-y"};
inline constexpr std::array<std::string_view, 4> pacmanInstall{"sudo", "pacman", "-S",
                                                               "--noconfirm"};
inline constexpr std::array<std::string_view, 4> zypperInstall{"sudo", "zypper", "install", "-y"};
inline constexpr std::array<PackageName, 2> aptPackages{{
    {"webkit2gtk-4.1", "libwebkit2gtk-4.1-0"},
    {"gtk+-3.0", "libgtk-3-0"},
}};
inline constexpr std::array<PackageName, 2> dnfPackages{{
    {"webkit2gtk-4.1", "webkit2gtk4.1"},
    {"gtk+-3.0", "gtk3"},
}};
inline constexpr std::array<PackageName, 2> pacmanPackages{{
    {"webkit2gtk-4.1", "webkit2gtk-4.1"},
    {"gtk+-3.0", "gtk3"},
}};
inline constexpr std::array<PackageName, 2> zypperPackages{{
    {"webkit2gtk-4.1", "libwebkit2gtk-4_1-0"},
    {"gtk+-3.0", "gtk3"},
}};
}  // namespace detail

// In order of preference: the first one installed wins.
inline constexpr std::array<PackageManager, 4> pkgManagers{{
    {"apt", "apt-get", detail::aptInstall, detail::aptPackages},
    {"dnf", "dnf", detail::dnfInstall, detail::dnfPackages},
    {"pacman", "pacman", detail::pacmanInstall, detail::pacmanPackages},
    {"zypper", "zypper", detail::zypperInstall, detail::zypperPackages},
}};

// The manager's package for a pkg-config module, if it has one.
std::optional<std::string_view> packageFor(const PackageManager& pm, std::string_view pkgConfig);

// The first row of pkgManagers whose executable is on the search path.
std::optional<PackageManager> detectPkgManager(std::string_view searchPath);

// Runs the manager's install command for the missing libraries, with the
// terminal as its input and our own output and error streams, so that sudo
// can ask for the password and the manager can talk to the user. As root,
// the manager runs itself, without sudo.
Result<> installDeps(const PackageManager& pm, std::span<const Dep> missing,
                     std::string_view searchPath);

}  // namespace zunk
