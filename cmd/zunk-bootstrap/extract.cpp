#include "extract.h"

#include <vector>

#include "files.h"
#include "gzip_reader.h"
#include "paths.h"

namespace zunk {
namespace {

constexpr size_t kCopyBufferSize = 256 * 1024;
constexpr mode_t kNewFileMode = 0755;
constexpr std::string_view kTempPrefix = ".zunk-update-";

// Removes the temporary file on every return path but the one that renamed it.
struct RemoveUnlessKept {
  const std::string& path;
  bool keep = false;
  ~RemoveUnlessKept() {
    if (!keep) removeFile(path);
  }
};

Result<> copyOut(GzipReader& reader, const TempFile& temp) {
  std::vector<unsigned char> buffer(kCopyBufferSize);
  for (;;) {
    Result<size_t> n = reader.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto written = writeAll(temp.fd.get(), std::span(buffer).first(*n), temp.path); !written) {
      return written;
    }
  }
}

}  // namespace

Result<> extractTo(const std::string& path, std::span<const unsigned char> payload) {
  const std::string dir = dirName(path);

  Result<GzipReader> reader = GzipReader::open(payload);
  if (!reader) return wrap("decompress", reader.error());

  const mode_t mode = permissionBits(path).value_or(kNewFileMode);

  Result<TempFile> temp = createTemp(dir, kTempPrefix);
  if (!temp) return wrap("create temp file", temp.error());
  RemoveUnlessKept cleanup{temp->path};

  if (auto copied = copyOut(*reader, *temp); !copied) return wrap("extract", copied.error());
  // Set through the descriptor, so the umask plays no part.
  if (auto changed = changeMode(temp->fd.get(), mode, temp->path); !changed) {
    return wrap("chmod", changed.error());
  }
  // The data must be on disk before the rename makes it the program: after a
  // crash the path then holds the old program or the whole new one.
  if (auto synced = syncFile(temp->fd.get(), temp->path); !synced) {
    return wrap("extract", synced.error());
  }
  if (auto closed = temp->fd.close(temp->path); !closed) return wrap("extract", closed.error());

  if (auto renamed = renameFile(temp->path, path); !renamed) {
    return wrap("replace", renamed.error());
  }
  cleanup.keep = true;
  if (auto synced = syncDir(dir); !synced) return wrap("replace", synced.error());
  return {};
}

}  // namespace zunk
