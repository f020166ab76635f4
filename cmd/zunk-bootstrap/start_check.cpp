#include "start_check.h"

#include <elf.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "elf_dynamic.h"
#include "files.h"
#include "ld_cache.h"

namespace zunk {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#define ZUNK_MULTIARCH "x86_64-linux-gnu"
// Subdirectories of a search directory that the loader looks in first on
// some processors only.
constexpr std::string_view kProcessorDirs[] = {"glibc-hwcaps/x86-64-v4",
                                               "glibc-hwcaps/x86-64-v3",
                                               "glibc-hwcaps/x86-64-v2",
                                               "tls",
                                               "x86_64",
                                               "haswell",
                                               "xeon_phi",
                                               "avx512_1",
                                               "tls/x86_64",
                                               "tls/haswell",
                                               "x86_64/x86_64",
                                               "haswell/x86_64"};
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#define ZUNK_MULTIARCH "aarch64-linux-gnu"
constexpr std::string_view kProcessorDirs[] = {"tls", "aarch64", "tls/aarch64"};
#else
#error "no loader directories for this machine"
#endif

// Where the loader looks last. Each distribution builds its loader with
// some of these, in its own order; a library in any of them counts as
// found, and one in none of them is found by no loader.
constexpr std::string_view kDefaultDirs[] = {
    "/lib/" ZUNK_MULTIARCH, "/usr/lib/" ZUNK_MULTIARCH, "/lib64", "/usr/lib64", "/lib", "/usr/lib"};

constexpr uint64_t kMaxCacheBytes = uint64_t{64} << 20;

enum class Found { absent, yes, lacks };

struct Look {
  Found found = Found::absent;
  std::string file;
  std::vector<std::string> lacking;
};

// What the loader makes of the file at path for a library with versions:
// passed over (nothing there, or a file for another machine), taken, or
// taken and refused for the versions it lacks. A file we cannot read or make
// sense of counts as taken: the loader may do better.
Look lookAt(const std::string& path, std::span<const std::string_view> versions) {
  OpenedFile opened = openForReading(path);
  if (!opened.fd.valid()) {
    return {opened.err == ENOENT || opened.err == ENOTDIR ? Found::absent : Found::yes, path, {}};
  }
  unsigned char head[sizeof(Elf64_Ehdr)];
  Result<size_t> got = readAt(opened.fd.get(), head, 0, path);
  if (!got) return {Found::yes, path, {}};
  const std::span<const unsigned char> read(head, *got);
  const bool elf = *got >= SELFMAG && std::equal(head, head + SELFMAG, ELFMAG);
  if (elf && !elfFor(read, kMachine)) return {Found::absent, path, {}};
  if (!elf) return {Found::yes, path, {}};
  Result<ElfDynamic> library = readElfDynamic(opened.fd.get(), path, ElfParts::versionDefinitions);
  // Without version definitions the loader only warns.
  if (!library || !library->versionDefs) return {Found::yes, path, {}};
  Look look{Found::yes, path, {}};
  for (std::string_view version : versions) {
    if (std::ranges::find(*library->versionDefs, version) == library->versionDefs->end()) {
      look.lacking.emplace_back(version);
    }
  }
  if (!look.lacking.empty()) look.found = Found::lacks;
  return look;
}

// The directory an entry of a search path stands for, or nullopt when it
// depends on what we cannot know here: the current directory, or a
// substitution other than $ORIGIN ($LIB and $PLATFORM differ between builds
// of the loader and processors).
std::optional<std::string> expandEntry(std::string_view entry, const std::string& origin) {
  std::string dir;
  for (size_t at = 0; at < entry.size();) {
    if (entry[at] != '$') {
      dir += entry[at++];
      continue;
    }
    const std::string_view rest = entry.substr(at);
    if (rest.starts_with("${ORIGIN}")) {
      at += 9;
    } else if (rest.starts_with("$ORIGIN") && (rest.size() == 7 || rest[7] == '/')) {
      at += 7;
    } else {
      return std::nullopt;
    }
    dir += origin;
  }
  if (!dir.starts_with('/')) return std::nullopt;
  return dir;
}

void addEntries(std::vector<std::optional<std::string>>& dirs, std::string_view list,
                std::string_view separators, const std::string& origin) {
  for (size_t at = 0;;) {
    const size_t end = list.find_first_of(separators, at);
    dirs.push_back(expandEntry(list.substr(at, end - at), origin));
    if (end == std::string_view::npos) return;
    at = end + 1;
  }
}

struct Cache {
  bool known = true;
  std::vector<unsigned char> bytes;
  std::vector<CacheEntry> entries;
};

// No cache, or an empty one, is no cache to the loader either; one we cannot
// read or parse may serve its loader all the same.
Cache readCache(const std::string& path) {
  Cache cache;
  OpenedFile opened = openForReading(path);
  if (!opened.fd.valid()) {
    cache.known = opened.err == ENOENT || opened.err == ENOTDIR;
    return cache;
  }
  constexpr size_t kStep = 64 * 1024;
  for (;;) {
    const size_t had = cache.bytes.size();
    cache.bytes.resize(had + kStep);
    Result<size_t> got = readAt(opened.fd.get(), std::span(cache.bytes).subspan(had), had, path);
    if (!got || cache.bytes.size() > kMaxCacheBytes) return Cache{false, {}, {}};
    cache.bytes.resize(had + *got);
    if (*got < kStep) break;
  }
  if (cache.bytes.empty()) return cache;
  std::optional<std::vector<CacheEntry>> entries = parseLdCache(cache.bytes);
  if (!entries) return Cache{false, {}, {}};
  cache.entries = std::move(*entries);
  return cache;
}

struct Context {
  const AppNeeds& needs;
  const StartPlace& place;
  const Cache& cache;
};

Look searchDirs(const std::vector<std::optional<std::string>>& dirs, const LibraryNeed& need,
                std::vector<std::string>& searched) {
  for (const std::optional<std::string>& dir : dirs) {
    if (!dir) return {Found::yes, "", {}};
    searched.push_back(*dir);
    Look look = lookAt(*dir + "/" + std::string(need.name), need.versions);
    if (look.found != Found::absent) return look;
  }
  return {};
}

Look searchCache(const Cache& cache, const LibraryNeed& need) {
  if (!cache.known) return {Found::yes, "", {}};
  const CacheEntry* first = nullptr;
  for (const CacheEntry& entry : cache.entries) {
    if (entry.name != need.name) continue;
    if (!entry.conditional) {
      if (first == nullptr) first = &entry;
    } else if (lookAt(std::string(entry.path), need.versions).found == Found::yes) {
      return {Found::yes, "", {}};
    }
  }
  // The loader takes the first entry for this machine; when its file is
  // gone, it goes on to the default directories.
  if (first == nullptr) return {};
  return lookAt(std::string(first->path), need.versions);
}

Look searchDefaultDirs(const LibraryNeed& need, std::vector<std::string>& searched) {
  Look refused;
  for (std::string_view dir : kDefaultDirs) {
    searched.emplace_back(dir);
    Look look = lookAt(std::string(dir) + "/" + std::string(need.name), need.versions);
    if (look.found == Found::yes) return look;
    if (look.found == Found::lacks && refused.found == Found::absent) refused = std::move(look);
  }
  return refused;
}

// Whether a processor's own subdirectory of one of dirs holds a library
// that would do: the loader takes it first where the processor has it.
bool foundForSomeProcessor(const std::vector<std::string>& dirs, const LibraryNeed& need) {
  for (const std::string& dir : dirs) {
    for (std::string_view sub : kProcessorDirs) {
      const std::string path = dir + "/" + std::string(sub) + "/" + std::string(need.name);
      if (lookAt(path, need.versions).found == Found::yes) return true;
    }
  }
  return false;
}

// Where the loader finds need, with LD_LIBRARY_PATH or without, in its order:
// DT_RPATH when there is no DT_RUNPATH, LD_LIBRARY_PATH, DT_RUNPATH, the
// cache, the default directories.
Look resolve(const Context& c, const LibraryNeed& need, bool withLibraryPath) {
  if (need.name.find('/') != std::string_view::npos) {
    // A path of its own; a relative one depends on the current directory.
    if (!need.name.starts_with('/')) return {Found::yes, "", {}};
    return lookAt(std::string(need.name), need.versions);
  }
  // The loader itself is loaded already, and answers to its own name.
  const std::string_view loader = c.needs.loader;
  if (!loader.empty() && loader.substr(loader.rfind('/') + 1) == need.name) {
    Look look = lookAt(std::string(loader), need.versions);
    return look.found == Found::absent ? Look{Found::yes, "", {}} : look;
  }
  std::vector<std::optional<std::string>> dirs;
  const std::string& origin = c.place.origin;
  if (c.needs.hasRpath && !c.needs.hasRunPath) addEntries(dirs, c.needs.rpath, ":", origin);
  if (withLibraryPath && !c.place.libraryPath.empty()) {
    addEntries(dirs, c.place.libraryPath, ":;", origin);
  }
  if (c.needs.hasRunPath) addEntries(dirs, c.needs.runPath, ":", origin);
  std::vector<std::string> searched;
  Look look = searchDirs(dirs, need, searched);
  if (look.found == Found::absent && !c.needs.noDefaultLib) look = searchCache(c.cache, need);
  if (look.found == Found::absent && !c.needs.noDefaultLib) {
    look = searchDefaultDirs(need, searched);
  }
  if (look.found != Found::yes && foundForSomeProcessor(searched, need)) look.found = Found::yes;
  return look;
}

}  // namespace

std::vector<std::string> startBlockers(const AppNeeds& needs, const StartPlace& place) {
  std::vector<std::string> blockers;
  if (needs.loader.empty()) return blockers;
  // A relative loader path is taken from the directory zunk is started in.
  const int loaderError = needs.loader.starts_with('/') ? pathError(std::string(needs.loader)) : 0;
  if (loaderError == ENOENT || loaderError == ENOTDIR) {
    blockers.push_back("the loader " + std::string(needs.loader) + " is not there");
  }
  const Cache cache = needs.noDefaultLib ? Cache{} : readCache(place.cacheFile);
  const Context context{needs, place, cache};
  for (const LibraryNeed& need : needs.libraries) {
    Look look = resolve(context, need, false);
    if (look.found != Found::yes && !place.libraryPath.empty()) {
      if (Look with = resolve(context, need, true); with.found == Found::yes) look = with;
    }
    if (look.found == Found::absent) {
      blockers.push_back(std::string(need.name) + " is found nowhere");
    } else if (look.found == Found::lacks) {
      std::string text = look.file + " lacks ";
      for (size_t i = 0; i < look.lacking.size(); ++i) {
        text += (i > 0 ? ", " : "") + look.lacking[i];
      }
      blockers.push_back(std::move(text));
    }
  }
  return blockers;
}

}  // namespace zunk
