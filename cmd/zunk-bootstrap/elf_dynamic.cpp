#include "elf_dynamic.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

#include "files.h"

namespace zunk {
namespace {

// Bounds that no real file comes near, so that a hostile one cannot make us
// read without end.
constexpr size_t kMaxString = 4096;
constexpr uint64_t kMaxDynamicEntries = 1 << 16;
constexpr uint64_t kMaxVersionEntries = 1 << 16;

constexpr size_t kBlock = 4096;

struct Block {
  std::vector<unsigned char> bytes;
  uint64_t at = 0;

  bool holds(uint64_t offset, size_t size) const {
    return offset >= at && offset - at <= bytes.size() && size <= bytes.size() - (offset - at);
  }
};

struct Reader {
  int fd;
  std::string_view path;
  std::vector<Elf64_Phdr> loads;
  // The last blocks read, taken in turn: the version entries lie together,
  // and so do their names, so most small reads cost no system call.
  Block blocks[2] = {};
  size_t nextBlock = 0;
};

std::unexpected<Error> unfit(const Reader&, const std::string& why) { return fail(why); }

// Fills out from offset with what the file holds there; short only at its
// end.
Result<size_t> readBytes(Reader& in, uint64_t offset, std::span<unsigned char> out) {
  if (out.size() > kBlock) return readAt(in.fd, out, offset, in.path);
  Block* block = nullptr;
  for (Block& b : in.blocks) {
    if (b.holds(offset, out.size())) block = &b;
  }
  if (block == nullptr) {
    block = &in.blocks[in.nextBlock];
    in.nextBlock = (in.nextBlock + 1) % std::size(in.blocks);
    block->bytes.resize(kBlock);
    Result<size_t> got = readAt(in.fd, block->bytes, offset, in.path);
    if (!got) {
      block->bytes.clear();
      return std::unexpected(got.error());
    }
    block->bytes.resize(*got);
    block->at = offset;
  }
  const size_t from = static_cast<size_t>(offset - block->at);
  const size_t n = std::min(out.size(), block->bytes.size() - from);
  if (n > 0) std::memcpy(out.data(), block->bytes.data() + from, n);
  return n;
}

// count structures of type T at offset, all of them or an error.
template <typename T>
Result<std::vector<T>> readArray(Reader& in, uint64_t offset, uint64_t count,
                                 std::string_view what) {
  std::vector<T> values(count);
  std::span<unsigned char> bytes(reinterpret_cast<unsigned char*>(values.data()),
                                 values.size() * sizeof(T));
  Result<size_t> got = readBytes(in, offset, bytes);
  if (!got) return std::unexpected(got.error());
  if (*got != bytes.size()) return unfit(in, "it ends inside its " + std::string(what));
  return values;
}

template <typename T>
Result<T> readStruct(Reader& in, uint64_t offset, std::string_view what) {
  Result<std::vector<T>> one = readArray<T>(in, offset, 1, what);
  if (!one) return std::unexpected(one.error());
  return one->front();
}

// Where the byte at a virtual address lies in the file.
Result<uint64_t> fileOffset(const Reader& in, uint64_t address, std::string_view what) {
  for (const Elf64_Phdr& load : in.loads) {
    if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz) {
      return load.p_offset + (address - load.p_vaddr);
    }
  }
  return unfit(in, "its " + std::string(what) + " lies outside its loaded segments");
}

// The string at index of the string table at offset, of size bytes.
Result<std::string> readString(Reader& in, uint64_t table, uint64_t size, uint64_t index) {
  if (index >= size) return unfit(in, "a name lies past its string table");
  std::string text;
  char chunk[256];
  for (uint64_t at = table + index;;) {
    const uint64_t left = table + size - at;
    const size_t want = left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk;
    Result<size_t> got = readBytes(in, at,
                                   std::span(reinterpret_cast<unsigned char*>(chunk), want));
    if (!got) return std::unexpected(got.error());
    if (const void* end = std::memchr(chunk, '\0', *got); end != nullptr) {
      return text.append(chunk, static_cast<size_t>(static_cast<const char*>(end) - chunk));
    }
    text.append(chunk, *got);
    at += *got;
    if (*got < want || at >= table + size || text.size() > kMaxString) {
      return unfit(in, "a name in its string table does not end");
    }
  }
}

struct DynamicValues {
  std::vector<uint64_t> needed;
  std::optional<uint64_t> runPath, rpath, strtab, strsz, verneed, verdef;
  uint64_t verneedNum = 0, verdefNum = 0, flags1 = 0;
};

Result<DynamicValues> readDynamic(Reader& in, const Elf64_Phdr& dynamic) {
  DynamicValues values;
  const uint64_t count = dynamic.p_filesz / sizeof(Elf64_Dyn);
  if (count > kMaxDynamicEntries) return unfit(in, "its dynamic segment is too large");
  Result<std::vector<Elf64_Dyn>> entries = readArray<Elf64_Dyn>(in, dynamic.p_offset, count,
                                                                "dynamic segment");
  if (!entries) return std::unexpected(entries.error());
  for (const Elf64_Dyn& entry : *entries) {
    const uint64_t value = entry.d_un.d_val;
    switch (entry.d_tag) {
      case DT_NULL: return values;
      case DT_NEEDED: values.needed.push_back(value); break;
      case DT_RUNPATH: values.runPath = value; break;
      case DT_RPATH: values.rpath = value; break;
      case DT_STRTAB: values.strtab = value; break;
      case DT_STRSZ: values.strsz = value; break;
      case DT_VERNEED: values.verneed = value; break;
      case DT_VERNEEDNUM: values.verneedNum = value; break;
      case DT_VERDEF: values.verdef = value; break;
      case DT_VERDEFNUM: values.verdefNum = value; break;
      case DT_FLAGS_1: values.flags1 = value; break;
      default: break;
    }
  }
  return values;
}

struct Strings {
  uint64_t offset = 0, size = 0;
};

Result<std::vector<VersionNeed>> readVersionNeeds(Reader& in, const DynamicValues& values,
                                                  Strings strings) {
  std::vector<VersionNeed> needs;
  if (!values.verneed) return needs;
  if (values.verneedNum > kMaxVersionEntries) return unfit(in, "it needs too many versions");
  Result<uint64_t> at = fileOffset(in, *values.verneed, "version needs");
  if (!at) return std::unexpected(at.error());
  uint64_t entry = *at;
  for (uint64_t i = 0; i < values.verneedNum; ++i) {
    Result<Elf64_Verneed> need = readStruct<Elf64_Verneed>(in, entry, "version needs");
    if (!need) return std::unexpected(need.error());
    if (need->vn_version != VER_NEED_CURRENT) return unfit(in, "unknown version needs revision");
    Result<std::string> file = readString(in, strings.offset, strings.size, need->vn_file);
    if (!file) return std::unexpected(file.error());
    VersionNeed parsed{*file, {}};
    uint64_t auxAt = entry + need->vn_aux;
    for (uint32_t j = 0; j < need->vn_cnt; ++j) {
      Result<Elf64_Vernaux> aux = readStruct<Elf64_Vernaux>(in, auxAt, "version needs");
      if (!aux) return std::unexpected(aux.error());
      if ((aux->vna_flags & VER_FLG_WEAK) == 0) {
        Result<std::string> name = readString(in, strings.offset, strings.size, aux->vna_name);
        if (!name) return std::unexpected(name.error());
        parsed.versions.push_back(*name);
      }
      if (aux->vna_next == 0) break;
      auxAt += aux->vna_next;
    }
    needs.push_back(std::move(parsed));
    if (need->vn_next == 0) break;
    entry += need->vn_next;
  }
  return needs;
}

Result<std::vector<std::string>> readVersionDefs(Reader& in, const DynamicValues& values,
                                                 Strings strings) {
  std::vector<std::string> defs;
  if (values.verdefNum > kMaxVersionEntries) return unfit(in, "it defines too many versions");
  Result<uint64_t> at = fileOffset(in, *values.verdef, "version definitions");
  if (!at) return std::unexpected(at.error());
  uint64_t entry = *at;
  for (uint64_t i = 0; i < values.verdefNum; ++i) {
    Result<Elf64_Verdef> def = readStruct<Elf64_Verdef>(in, entry, "version definitions");
    if (!def) return std::unexpected(def.error());
    if (def->vd_version != VER_DEF_CURRENT) {
      return unfit(in, "unknown version definitions revision");
    }
    // The loader matches a need against each definition's first name only.
    if (def->vd_cnt > 0) {
      Result<Elf64_Verdaux> aux = readStruct<Elf64_Verdaux>(in, entry + def->vd_aux,
                                                            "version definitions");
      if (!aux) return std::unexpected(aux.error());
      Result<std::string> name = readString(in, strings.offset, strings.size, aux->vda_name);
      if (!name) return std::unexpected(name.error());
      defs.push_back(*name);
    }
    if (def->vd_next == 0) break;
    entry += def->vd_next;
  }
  return defs;
}

}  // namespace

bool elfFor(std::span<const unsigned char> head, uint16_t machine) {
  Elf64_Ehdr h{};
  if (head.size() < sizeof h) return false;
  std::memcpy(&h, head.data(), sizeof h);
  return std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == ELFCLASS64 &&
         h.e_ident[EI_DATA] == ELFDATA2LSB && h.e_machine == machine;
}

Result<ElfDynamic> readElfDynamic(int fd, std::string_view path, ElfParts parts) {
  Reader in{fd, path, {}};
  Result<Elf64_Ehdr> header = readStruct<Elf64_Ehdr>(in, 0, "ELF header");
  if (!header) return std::unexpected(header.error());
  if (header->e_phentsize != sizeof(Elf64_Phdr) || header->e_phnum == PN_XNUM) {
    return unfit(in, "its program headers are not of the usual size");
  }
  ElfDynamic elf;
  elf.machine = header->e_machine;
  elf.type = header->e_type;
  Result<std::vector<Elf64_Phdr>> headers = readArray<Elf64_Phdr>(
      in, header->e_phoff, header->e_phnum, "program headers");
  if (!headers) return std::unexpected(headers.error());
  const Elf64_Phdr* dynamic = nullptr;
  for (const Elf64_Phdr& ph : *headers) {
    if (ph.p_type == PT_LOAD) in.loads.push_back(ph);
  }
  for (const Elf64_Phdr& ph : *headers) {
    if (ph.p_type == PT_DYNAMIC) dynamic = &ph;
    if (ph.p_type != PT_INTERP || parts == ElfParts::versionDefinitions) continue;
    Result<std::string> interpreter = readString(in, ph.p_offset, ph.p_filesz, 0);
    if (!interpreter) return std::unexpected(interpreter.error());
    elf.interpreter = *interpreter;
  }
  if (dynamic == nullptr) return elf;

  Result<DynamicValues> values = readDynamic(in, *dynamic);
  if (!values) return std::unexpected(values.error());
  if (parts == ElfParts::versionDefinitions) {
    values->needed.clear();
    values->runPath.reset();
    values->rpath.reset();
    values->verneed.reset();
  }
  const bool anyString = !values->needed.empty() || values->runPath || values->rpath ||
                         values->verneed || values->verdef;
  if (!anyString) return elf;
  if (!values->strtab || !values->strsz) return unfit(in, "it has no string table");
  Result<uint64_t> strtab = fileOffset(in, *values->strtab, "string table");
  if (!strtab) return std::unexpected(strtab.error());
  const Strings strings{*strtab, *values->strsz};
  for (uint64_t index : values->needed) {
    Result<std::string> name = readString(in, strings.offset, strings.size, index);
    if (!name) return std::unexpected(name.error());
    elf.needed.push_back(*name);
  }
  for (auto [from, to] :
       {std::pair{&values->runPath, &elf.runPath}, {&values->rpath, &elf.rpath}}) {
    if (!*from) continue;
    Result<std::string> text = readString(in, strings.offset, strings.size, **from);
    if (!text) return std::unexpected(text.error());
    *to = *text;
  }
  elf.noDefaultLib = (values->flags1 & DF_1_NODEFLIB) != 0;
  Result<std::vector<VersionNeed>> needs = readVersionNeeds(in, *values, strings);
  if (!needs) return std::unexpected(needs.error());
  elf.versionNeeds = std::move(*needs);
  if (values->verdef) {
    Result<std::vector<std::string>> defs = readVersionDefs(in, *values, strings);
    if (!defs) return std::unexpected(defs.error());
    elf.versionDefs = std::move(*defs);
  }
  return elf;
}

}  // namespace zunk
