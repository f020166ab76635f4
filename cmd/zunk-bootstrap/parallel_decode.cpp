#include "parallel_decode.h"

#include <libdeflate.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "files.h"
#include "joined_threads.h"
#include "payload_index.h"
#include "write_behind.h"

namespace zunk {
namespace {

// Past this many threads the disk, not the decoding, is the limit.
constexpr size_t kMaxThreads = 8;
// A build for measurements decodes on as many threads as it was told to
// (ZUNK_TEST_DECODE_THREADS), whatever the CPUs.
#ifdef ZUNK_TEST_DECODE_THREADS
constexpr size_t kTestDecodeThreads = ZUNK_TEST_DECODE_THREADS;
#else
constexpr size_t kTestDecodeThreads = 0;
#endif
// What the member buffers may hold at once, whatever the number of threads,
// so that memory does not grow with the machine: four members of the
// build's 1 MiB.
constexpr size_t kBufferMemory = 4 * kIndexedMemberExpandedSize;

size_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

std::unexpected<Error> memberFail(size_t number, std::string_view what) {
  return fail("gzip: member " + std::to_string(number) + ": " + std::string(what));
}

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// What decoding one member takes; a thread holds one only while it decodes.
struct Slot {
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor;
  std::unique_ptr<unsigned char[]> buffer;
};

}  // namespace

size_t decodeThreads() {
  if (kTestDecodeThreads > 0) return kTestDecodeThreads;
  return std::min(usableCpus(), kMaxThreads);
}

struct ParallelDecoder::State {
  Payload payload;
  std::vector<IndexedMember> members;
  size_t threads;
  std::vector<Slot> slots;

  // Decodes member i into slot's buffer and checks it.
  Result<> decodeMember(size_t i, Slot& slot) const;
  // Writes member i from slot's buffer at its place in fd.
  Result<> writeMember(size_t i, const Slot& slot, int fd, std::string_view path) const;
};

namespace {

// A member decoded and checked, waiting in its buffer to be written.
struct Decoded {
  size_t member;
  Slot* slot;
};

// Members finished in any order, and how far from the first they all are.
struct Finished {
  explicit Finished(size_t members) : each(members, false) {}
  // Marks member i; returns the first member not yet finished (the count
  // when all are).
  size_t mark(size_t i) {
    each[i] = true;
    while (below < each.size() && each[below]) ++below;
    return below;
  }

  std::vector<bool> each;
  size_t below = 0;
};

// What the threads share while they decode; all of it under mutex.
struct Run {
  Run(Payload payload, size_t members) : pages(payload), done(members), written(members) {}

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot*> freeSlots;
  size_t next = 0;  // the next member to decode
  // The lowest member that has failed so far: members after it need not be
  // decoded, members before it must, so that the report is always the same.
  size_t firstFailed = std::numeric_limits<size_t>::max();
  std::optional<Error> error;  // of firstFailed
  PagesBehind pages;
  Finished done;  // decoded, or failed
  // Members waiting to be written, and whether a thread is writing them.
  std::vector<Decoded> toWrite;
  bool writing = false;
  Finished written;

  void failed(size_t member, const Error& why) {
    if (member >= firstFailed) return;
    firstFailed = member;
    error = why;
  }
  // The member that is first in stream order among those waiting.
  Decoded takeFirstToWrite() {
    auto first = std::ranges::min_element(toWrite, {}, &Decoded::member);
    const Decoded d = *first;
    toWrite.erase(first);
    return d;
  }
};

}  // namespace

Result<ParallelDecoder> ParallelDecoder::prepare(Payload payload,
                                                 std::vector<IndexedMember> members,
                                                 size_t threads) {
  size_t largest = 1;
  for (const IndexedMember& m : members) largest = std::max(largest, m.expandedSize);
  auto state = std::make_unique<State>(State{payload, std::move(members), 0, {}});
  state->threads = std::clamp<size_t>(threads, 1, std::max<size_t>(1, state->members.size()));
  // A buffer for each thread, as many as kBufferMemory holds: a thread
  // without one would have nothing to decode into.
  const size_t slots = std::clamp<size_t>(kBufferMemory / largest, 1, state->threads);
  state->threads = slots;
  for (size_t i = 0; i < slots; ++i) {
    Slot slot{
        std::unique_ptr<libdeflate_decompressor, FreeDecompressor>(libdeflate_alloc_decompressor()),
        std::make_unique_for_overwrite<unsigned char[]>(largest)};
    if (!slot.decompressor) return fail("gzip: out of memory");
    state->slots.push_back(std::move(slot));
  }
  return ParallelDecoder(std::move(state));
}

ParallelDecoder::ParallelDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
ParallelDecoder::ParallelDecoder(ParallelDecoder&&) noexcept = default;
ParallelDecoder& ParallelDecoder::operator=(ParallelDecoder&&) noexcept = default;
ParallelDecoder::~ParallelDecoder() = default;

Result<> ParallelDecoder::State::decodeMember(size_t i, Slot& slot) const {
  const IndexedMember& member = members[i];
  const size_t number = i + 1;
  const size_t end = member.offset + member.size;
  const std::span<const unsigned char> data = payload.bytes.subspan(
      member.dataOffset, end - kGzipTrailerSize - member.dataOffset);
  const unsigned char* trailer = payload.bytes.data() + end - kGzipTrailerSize;
  std::span<unsigned char> out(slot.buffer.get(), member.expandedSize);

  size_t consumed = 0, produced = 0;
  switch (libdeflate_deflate_decompress_ex(slot.decompressor.get(), data.data(), data.size(),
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
  releasePages(payload, member.offset, end);
  return {};
}

Result<> ParallelDecoder::State::writeMember(size_t i, const Slot& slot, int fd,
                                             std::string_view path) const {
  const IndexedMember& member = members[i];
  const std::span<const unsigned char> out(slot.buffer.get(), member.expandedSize);
  return writeAllAt(fd, out, member.outputOffset, path);
}

Result<> ParallelDecoder::decodeInto(int fd, std::string_view path) {
  const State& state = *state_;
  const size_t count = state.members.size();
  Run run(state.payload, count);
  for (Slot& slot : state_->slots) run.freeSlots.push_back(&slot);
  run.toWrite.reserve(state_->slots.size());
  // The disk is kept busy behind the part of the file written from its
  // start, while the threads decode.
  WriteBehind behind(fd, path);
  const uint64_t fileSize = state.members.back().outputOffset + state.members.back().expandedSize;

  // Each thread decodes members and, when nobody else is, writes the ones
  // waiting. One thread writes at a time: writes into one file take turns
  // on its locks in the kernel anyway, and a thread that waits there, behind
  // a writer the scheduler has put aside, could be decoding.
  const std::function<void()> work = [&] {
    std::unique_lock lock(run.mutex);
    for (;;) {
      if (!run.writing && !run.toWrite.empty()) {
        run.writing = true;
        while (!run.toWrite.empty()) {
          const Decoded d = run.takeFirstToWrite();
          // Members after a failure are of no use; those before it must be
          // written, as their own failure would be the one reported.
          const bool wanted = d.member < run.firstFailed;
          lock.unlock();
          Result<> written = wanted ? state.writeMember(d.member, *d.slot, fd, path) : Result<>{};
          lock.lock();
          run.freeSlots.push_back(d.slot);
          if (!written) run.failed(d.member, written.error());
          if (written && wanted) {
            const size_t below = run.written.mark(d.member);
            behind.written(below < count ? state.members[below].outputOffset : fileSize);
          }
          run.changed.notify_all();
        }
        run.writing = false;
        run.changed.notify_all();
        continue;
      }
      const bool toDecode = run.next < count && run.next <= run.firstFailed;
      if (toDecode && !run.freeSlots.empty()) {
        Slot* slot = run.freeSlots.back();
        run.freeSlots.pop_back();
        const size_t i = run.next++;
        lock.unlock();
        Result<> decoded = state.decodeMember(i, *slot);
        lock.lock();
        if (decoded) {
          run.toWrite.push_back({i, slot});
        } else {
          run.freeSlots.push_back(slot);
          run.failed(i, decoded.error());
        }
        // Pages at the members' edges, and those a fault brought in around
        // them, go once every member before them is decoded.
        const size_t below = run.done.mark(i);
        run.pages.passed(below < count ? state.members[below].offset : state.payload.bytes.size());
        run.changed.notify_all();
        continue;
      }
      // What is left to write is the writing thread's.
      if (!toDecode && (run.toWrite.empty() || run.writing)) return;
      run.changed.wait(lock);
    }
  };
  {
    JoinedThreads threads;
    // A thread that cannot start leaves its share to the others.
    for (size_t i = 1; i < state.threads; ++i) (void)threads.start(work);
    work();
  }
  Result<> flushed = behind.finish();
  if (run.error) return std::unexpected(*run.error);
  return flushed;
}

}  // namespace zunk
