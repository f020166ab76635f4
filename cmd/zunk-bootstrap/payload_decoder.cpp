/*
 * Chooses, before any output exists, how the payload will be decoded, then decodes it into a file
 * descriptor. prepare walks the member index, releasing pages behind the walk; when the walk
 * reports it complete, a ParallelDecoder takes over. Otherwise a GzipReader reads the stream from
 * its start. decodeInto either hands the work to the parallel decoder or runs a read-write loop
 * through buffer_, releasing payload pages behind what zlib has consumed.
 */
#include "payload_decoder.h"

#include <cstdint>

#include "files.h"
#include "indexed_payload.h"
#include "write_behind.h"

namespace zunk {
namespace {

constexpr size_t kCopyBufferSize = 256 * 1024;

}  // namespace

PayloadDecoder::PayloadDecoder(Payload payload, std::optional<ParallelDecoder> parallel,
                               std::optional<GzipReader> zlib)
    : payload_(payload), parallel_(std::move(parallel)), zlib_(std::move(zlib)) {
  // Only the zlib path copies through buffer_, so a parallel decode never allocates its 256 KiB.
  if (zlib_) buffer_.resize(kCopyBufferSize);
}

Result<PayloadDecoder> PayloadDecoder::prepare(Payload payload) {
  // The walk over the index touches every member's header; the pages it
  // brings in go as it moves on.
  IndexWalk walk(payload.bytes);
  PagesBehind pages(payload);
  std::vector<IndexedMember> members;
  while (std::optional<IndexedMember> member = walk.next()) {
    members.push_back(*member);
    pages.passed(member->offset + member->size);
  }
  // An incomplete walk discards the members gathered so far, and zlib then reads the whole stream.
  if (walk.complete()) {
    Result<ParallelDecoder> parallel = ParallelDecoder::prepare(payload, std::move(members),
                                                                decodeThreads());
    if (!parallel) return std::unexpected(parallel.error());
    return PayloadDecoder(payload, std::move(*parallel), std::nullopt);
  }
  Result<GzipReader> reader = GzipReader::open(payload.bytes);
  if (!reader) return std::unexpected(reader.error());
  return PayloadDecoder(payload, std::nullopt, std::move(*reader));
}

Result<> PayloadDecoder::decodeInto(int fd, std::string_view path) {
  if (parallel_) return parallel_->decodeInto(fd, path);
  PagesBehind pages(payload_);
  // The disk works on what is written while zlib decodes the rest.
  WriteBehind behind(fd, path);
  uint64_t written = 0;
  for (;;) {
    Result<size_t> n = zlib_->read(buffer_);
    if (!n) return std::unexpected(n.error());
    // A zero-byte read ends the stream; finish completes what the write-behind still has pending.
    if (*n == 0) return behind.finish();
    if (auto wrote = writeAll(fd, std::span(buffer_).first(*n), path); !wrote) return wrote;
    // Pages before the compressed bytes zlib has consumed are no longer needed.
    pages.passed(zlib_->consumed());
    written += *n;
    // written is the running total of decoded bytes, the position the write-behind may work up to.
    behind.written(written);
  }
}

}  // namespace zunk
