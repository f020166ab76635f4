// The package managers we know, and running one to install what is missing.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "deps.h"
#include "error.h"
#include "host_facts.h"

namespace zunk {

struct PackageName {
  std::string_view pkgConfig;  // the dep it provides
  std::string_view package;    // the manager's name for it
};

// What else a host must show for a manager to be the one to use.
enum class HostSign {
  none,
  ostreeBooted,  // HostFacts::ostreeBooted
  rootReadOnly,  // HostFacts::rootReadOnly
};

struct PackageManager {
  std::string_view name;        // shown to the user
  std::string_view executable;  // its presence on the search path identifies the manager
  // "sudo", the executable, then what comes before the package names.
  std::span<const std::string_view> installCmd;
  std::span<const PackageName> packages;

  // The rest is for systems whose root is a read-only image, to which only
  // their own tool adds packages.
  HostSign onlyWhen = HostSign::none;
  // Where the executable is looked for when the search path has none. A
  // manager that has one runs by the path it was found at, since sudo's
  // search path and ours may lack it.
  std::string_view alsoAt = {};
  // installCmd's packages arrive with the next boot, not in the running system.
  bool atNextBoot = false;
  // When installCmd cannot put the packages into the running system, it
  // exits with a failure status: this one then installs them for the next
  // boot. Its form is installCmd's.
  std::span<const std::string_view> nextBootCmd = {};
  // Shown before asking, followed by the package names: what takes them off
  // the system image again.
  std::string_view removeCmd = {};
};

namespace detail {
inline constexpr std::array<std::string_view, 4> aptInstall{"sudo", "apt-get", "install", "-y"};
inline constexpr std::array<std::string_view, 4> dnfInstall{"sudo", "dnf", "install", "-y"};
inline constexpr std::array<std::string_view, 4> pacmanInstall{"sudo", "pacman", "-S",
                                                               "--noconfirm"};
inline constexpr std::array<std::string_view, 4> zypperInstall{"sudo", "zypper", "install", "-y"};
inline constexpr std::array<std::string_view, 5> rpmOstreeInstall{"sudo", "rpm-ostree", "install",
                                                                  "--idempotent", "--apply-live"};
inline constexpr std::array<std::string_view, 4> rpmOstreeNextBoot{"sudo", "rpm-ostree", "install",
                                                                   "--idempotent"};
// --continue builds on the newest snapshot, so that an update waiting for the
// next boot is kept rather than replaced.
inline constexpr std::array<std::string_view, 6> transactionalUpdateInstall{
    "sudo", "transactional-update", "--non-interactive", "--continue", "pkg", "install"};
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

// Image-based systems: the root is a read-only image, and dnf or zypper,
// though installed, cannot change it. Looked for before pkgManagers.
inline constexpr std::array<PackageManager, 2> imageManagers{{
    {.name = "rpm-ostree",
     .executable = "rpm-ostree",
     .installCmd = detail::rpmOstreeInstall,
     .packages = detail::dnfPackages,
     .onlyWhen = HostSign::ostreeBooted,
     .nextBootCmd = detail::rpmOstreeNextBoot,
     .removeCmd = "rpm-ostree uninstall"},
    // openSUSE leaves /usr/sbin off an ordinary user's search path.
    {.name = "transactional-update",
     .executable = "transactional-update",
     .installCmd = detail::transactionalUpdateInstall,
     .packages = detail::zypperPackages,
     .onlyWhen = HostSign::rootReadOnly,
     .alsoAt = "/usr/sbin/transactional-update",
     .atNextBoot = true},
}};

// A manager found on this host.
struct FoundManager {
  PackageManager manager;
  // The command's word after sudo: the executable, or the path it was found at.
  std::string program;
};

// The manager's package for a pkg-config module, if it has one.
std::optional<std::string_view> packageFor(const PackageManager& pm, std::string_view pkgConfig);

// The first row of imageBased (imageManagers but in tests) that the host
// shows and whose executable is found, else the first row of pkgManagers
// whose executable is on the search path.
std::optional<FoundManager> detectPkgManager(
    std::string_view searchPath, const HostFacts& host,
    std::span<const PackageManager> imageBased = imageManagers);

// When the packages of an install that succeeded can be used.
enum class Usable { now, afterRestart };

// Runs the manager's install command for the missing libraries, with the
// terminal as its input and our own output and error streams, so that sudo
// can ask for the password and the manager can talk to the user. As root,
// the manager runs itself, without sudo. A manager with a nextBootCmd runs
// it when its installCmd exited with a failure status (through sudo, only
// once sudo has let the user in, so that nobody who declined is asked
// again), and never after a Ctrl-C or Ctrl-\ during installCmd: the user
// stopped it. Usable says whether the packages are in the running system or
// wait for the next boot.
Result<Usable> installDeps(const FoundManager& found, std::span<const Dep> missing,
                           std::string_view searchPath);

}  // namespace zunk
