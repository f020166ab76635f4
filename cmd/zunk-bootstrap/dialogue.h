// The conversation with the user when system libraries are missing.
#pragma once

#include <span>
#include <string_view>

#include "deps.h"
#include "host_facts.h"

namespace zunk {

// How install mode goes on after the dialogue.
enum class DepsOutcome {
  stop,          // the user has been told why
  present,       // every required library is there
  afterRestart,  // installed, for the system that the next boot starts
};

// Names what is missing, proposes the host's install command, asks, installs
// and checks again: present only when every required library is then found.
// Packages that arrive with the next boot cannot be found before it, and are
// taken as installed.
DepsOutcome handleMissingDeps(std::span<const Dep> missing, std::string_view searchPath,
                              const HostFacts& host);

}  // namespace zunk
