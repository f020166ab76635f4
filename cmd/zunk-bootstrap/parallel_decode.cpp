#include "parallel_decode.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include "files.h"
#include "payload_index.h"

namespace zunk {
namespace {

// Past this many threads the disk, not the decoding, is the limit.
constexpr size_t kMaxThreads = 8;

size_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

std::unexpected<Error> memberFail(size_t number, std::string_view what) {
  return fail("gzip: member " + std::to_string(number) + ": " + std::string(what));
}

// Threads started with pthread_create, joined before the scope ends: a
// thread that cannot be started leaves its share to the others.
class JoinedThreads {
 public:
  JoinedThreads() = default;
  JoinedThreads(const JoinedThreads&) = delete;
  JoinedThreads& operator=(const JoinedThreads&) = delete;
  ~JoinedThreads() {
    for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
  }
  // body must outlive the thread.
  void start(const std::function<void()>& body) {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, &run, const_cast<std::function<void()>*>(&body)) == 0) {
      threads_.push_back(thread);
    }
  }

 private:
  static void* run(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
  }
  std::vector<pthread_t> threads_;
};

}  // namespace

// What the threads share while they decode.
struct ParallelDecoder::Run {
  int fd = -1;
  std::string_view path;
  std::atomic<size_t> next{0};
  // The lowest member that has failed so far: members after it need not be
  // decoded, members before it must, so that the report is always the same.
  std::atomic<size_t> firstFailed{std::numeric_limits<size_t>::max()};
  std::mutex mutex;
  std::optional<Error> error;  // of firstFailed
};

Result<ParallelDecoder> ParallelDecoder::prepare(std::span<const unsigned char> payload,
                                                 std::vector<IndexedMember> members,
                                                 bool releaseInput) {
  size_t largest = 0;
  for (const IndexedMember& m : members) largest = std::max(largest, m.expandedSize);
  const size_t threads = std::min({usableCpus(), kMaxThreads, members.size()});
  ParallelDecoder decoder(payload, std::move(members), releaseInput);
  for (size_t i = 0; i < threads; ++i) {
    Worker worker{
        std::unique_ptr<libdeflate_decompressor, FreeDecompressor>(libdeflate_alloc_decompressor()),
        std::vector<unsigned char>(largest)};
    if (!worker.decompressor) return fail("gzip: out of memory");
    decoder.workers_.push_back(std::move(worker));
  }
  return decoder;
}

Result<> ParallelDecoder::decodeMember(const IndexedMember& member, size_t number, Worker& worker,
                                       int fd, std::string_view path) const {
  const size_t end = member.offset + member.size;
  const std::span<const unsigned char> data = payload_.subspan(
      member.dataOffset, end - kGzipTrailerSize - member.dataOffset);
  const unsigned char* trailer = payload_.data() + end - kGzipTrailerSize;
  std::span<unsigned char> out(worker.buffer.data(), member.expandedSize);

  size_t consumed = 0, produced = 0;
  switch (libdeflate_deflate_decompress_ex(worker.decompressor.get(), data.data(), data.size(),
                                           out.data(), out.size(), &consumed, &produced)) {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return memberFail(number, "longer than its header says");
    default: return memberFail(number, "invalid compressed data");
  }
  // The header's sizes are checked like everything else.
  if (produced != member.expandedSize) return memberFail(number, "shorter than its header says");
  if (consumed != data.size()) return memberFail(number, "compressed data ends before its size");
  if (libdeflate_crc32(0, out.data(), produced) != loadLe32(trailer)) {
    return memberFail(number, "incorrect data check");
  }
  if (static_cast<uint32_t>(produced) != loadLe32(trailer + 4)) {
    return memberFail(number, "incorrect length check");
  }

  if (auto written = writeAllAt(fd, out, member.outputOffset, path); !written) return written;
  // Start writing this range back now, so the final sync has little left.
  ::sync_file_range(fd, static_cast<off_t>(member.outputOffset), static_cast<off_t>(produced),
                    SYNC_FILE_RANGE_WRITE);
  if (releaseInput_) releasePayloadPages(payload_, member.offset, end);
  return {};
}

void ParallelDecoder::work(Run& run, Worker& worker) const {
  for (;;) {
    const size_t i = run.next.fetch_add(1);
    if (i >= members_.size() || i > run.firstFailed.load()) return;
    Result<> decoded = decodeMember(members_[i], i + 1, worker, run.fd, run.path);
    if (decoded) continue;
    std::lock_guard lock(run.mutex);
    if (i < run.firstFailed.load()) {
      run.firstFailed.store(i);
      run.error = decoded.error();
    }
  }
}

Result<> ParallelDecoder::decodeInto(int fd, std::string_view path) {
  Run run;
  run.fd = fd;
  run.path = path;
  std::vector<std::function<void()>> bodies;
  {
    JoinedThreads threads;
    for (size_t i = 1; i < workers_.size(); ++i) {
      bodies.emplace_back([this, &run, i] { work(run, workers_[i]); });
    }
    for (const std::function<void()>& body : bodies) threads.start(body);
    work(run, workers_[0]);
  }
  if (run.error) return std::unexpected(*run.error);
  return {};
}

}  // namespace zunk
