// compress-payload [--threads N] INPUT OUTPUT MTIME
//
// Build tool: compresses the application into the installer's payload, an
// indexed multi-member gzip stream (payload_index.h), at libdeflate's
// strongest level on every CPU this process may use. A member depends only
// on its own bytes and its place, so the output is the same whatever the
// number of threads. The input is read block by block and at most a window
// of a few blocks per thread is held at once, whatever the input's size.

#include <fcntl.h>
#include <libdeflate.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files.h"
#include "joined_threads.h"
#include "paths.h"
#include "payload_index.h"
#include "temp_file.h"

namespace {

using namespace zunk;
using Bytes = std::vector<unsigned char>;
// Errors are texts here, as the tool only reports them; the file layer's
// are zunk::Result.
template <typename T = void>
using TextResult = std::expected<T, std::string>;

constexpr int kLevel = 12;
constexpr size_t kBlockSize = kIndexedMemberExpandedSize;
// Blocks in flight per thread: one being compressed, one done and waiting
// for the members before it to be written.
constexpr size_t kSlotsPerThread = 2;
constexpr auto kProgressInterval = std::chrono::seconds(5);

std::unexpected<std::string> sysError(std::string_view what, const std::string& path, int errnum) {
  return std::unexpected(std::string(what) + " " + path + ": " + std::strerror(errnum));
}

// The same for an error of the installer's file layer.
std::unexpected<std::string> failed(std::string_view what, const std::string& path,
                                    const zunk::Error& error) {
  return std::unexpected(std::string(what) + " " + path + ": " + error.text());
}

// Runs make, turning an allocation failure into an error: a worker that
// runs out of memory must not end the process and leave its file behind.
template <typename Make>
TextResult<> withoutThrowing(Make make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

// ---- The input ----

class Input {
 public:
  static TextResult<Input> open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      return sysError("cannot read", path, err);
    }
    Input input(path, fd);
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) input.size_ = static_cast<size_t>(st.st_size);
    return input;
  }
  Input(Input&& other) noexcept
      : path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_) {
    other.fd_ = -1;
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Fills block with the next bytes, up to its capacity; shorter only at the end.
  TextResult<> readBlock(Bytes& block) {
    block.resize(kBlockSize);
    size_t filled = 0;
    while (filled < block.size()) {
      ssize_t n = ::read(fd_, block.data() + filled, block.size() - filled);
      if (n < 0) {
        const int err = errno;
        if (err == EINTR) continue;
        return sysError("cannot read", path_, err);
      }
      if (n == 0) break;
      filled += static_cast<size_t>(n);
    }
    block.resize(filled);
    return {};
  }

  std::optional<size_t> size() const { return size_; }

 private:
  Input(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
  std::optional<size_t> size_;  // known for a regular file
};

// ---- One member ----

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

// Writes into member the gzip member of data, the block at index in the stream.
TextResult<> makeMember(libdeflate_compressor* compressor, std::span<const unsigned char> data,
                        size_t index, uint32_t mtime, Bytes& member) {
  const bool first = index == 0;
  const size_t headerSize = indexedHeaderSize(first);
  const size_t bound = libdeflate_deflate_compress_bound(compressor, data.size());
  member.assign(headerSize + bound + kGzipTrailerSize, 0);

  size_t packed = libdeflate_deflate_compress(compressor, data.data(), data.size(),
                                              member.data() + headerSize, bound);
  if (packed == 0) return std::unexpected("block " + std::to_string(index) + " did not compress");
  const size_t total = headerSize + packed + kGzipTrailerSize;
  member.resize(total);
  unsigned char* trailer = member.data() + headerSize + packed;
  storeLe32(trailer, libdeflate_crc32(0, data.data(), data.size()));
  storeLe32(trailer + 4, static_cast<uint32_t>(data.size()));
  // A member is at most a little more than one block, far below 4 GiB.
  encodeIndexedHeader(
      {first, mtime, {static_cast<uint32_t>(total), static_cast<uint32_t>(data.size())}}, member);
  return {};
}

// ---- The pipeline: read in order, compress in parallel, write in order ----

struct Slot {
  enum class State { free, busy, done };
  State state = State::free;
  size_t index = 0;  // the block it holds
  Bytes block;
  Bytes member;
  std::optional<std::string> error;  // why this block has no member
};

struct Pipeline {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> slots;  // kSlotsPerThread for each worker that started
  bool ready = false;       // slots is final
  size_t nextToRead = 0;
  size_t blockCount = SIZE_MAX;  // known once the input has ended
  bool stop = false;
};

// A worker: takes the next block, reads it (under the lock, so blocks are
// read in stream order), compresses it outside the lock. Errors are left in
// the block's slot, where the writer meets them in stream order.
void compressBlocks(Pipeline& p, Input& input, uint32_t mtime, libdeflate_compressor* compressor) {
  std::unique_lock lock(p.mutex);
  for (;;) {
    p.changed.wait(lock, [&] {
      return p.stop ||
             (p.ready && (p.nextToRead >= p.blockCount ||
                          p.slots[p.nextToRead % p.slots.size()].state == Slot::State::free));
    });
    if (p.stop || p.nextToRead >= p.blockCount) return;
    const size_t index = p.nextToRead++;
    Slot& slot = p.slots[index % p.slots.size()];
    slot.state = Slot::State::busy;
    slot.index = index;
    slot.error.reset();
    if (TextResult<> read = withoutThrowing([&] { return input.readBlock(slot.block); }); !read) {
      slot.error = read.error();
      p.blockCount = index + 1;
    } else if (slot.block.size() < kBlockSize) {
      // The last block; an empty one is a member only when it is the only one.
      p.blockCount = slot.block.empty() && index > 0 ? index : index + 1;
      if (index == p.blockCount) {
        slot.state = Slot::State::free;
        p.changed.notify_all();
        return;
      }
    }
    if (!slot.error) {
      lock.unlock();
      TextResult<> made = withoutThrowing(
          [&] { return makeMember(compressor, slot.block, index, mtime, slot.member); });
      lock.lock();
      if (!made) slot.error = made.error();
    }
    slot.state = Slot::State::done;
    p.changed.notify_all();
  }
}

std::string mib(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024 * 1024));
  return text;
}

// The writer: takes the members in stream order and writes them out.
// output names out in messages.
TextResult<> writeMembers(Pipeline& p, const TempFile& out, const std::string& output,
                          std::optional<size_t> inputSize) {
  const auto start = std::chrono::steady_clock::now();
  auto nextReport = start + kProgressInterval;
  size_t expanded = 0;
  for (size_t index = 0;; ++index) {
    std::unique_lock lock(p.mutex);
    Slot& slot = p.slots[index % p.slots.size()];
    p.changed.wait(lock, [&] {
      return index >= p.blockCount || (slot.index == index && slot.state == Slot::State::done);
    });
    if (index >= p.blockCount) return {};
    if (slot.error) return std::unexpected(*slot.error);
    lock.unlock();
    // The slot is ours until it is marked free again.
    if (auto written = writeAll(out.fd(), slot.member, out.path()); !written) {
      return failed("cannot write", output, written.error());
    }
    expanded += slot.block.size();
    lock.lock();
    slot.state = Slot::State::free;
    p.changed.notify_all();
    lock.unlock();

    // A long compression says how far it has come, so a build log shows progress.
    if (auto now = std::chrono::steady_clock::now(); now >= nextReport) {
      nextReport = now + kProgressInterval;
      std::string line = "compress-payload: " + mib(expanded);
      if (inputSize) line += " of " + mib(*inputSize);
      std::fprintf(stderr, "%s MiB compressed\n", line.c_str());
    }
  }
}

// What a worker needs, all of it allocated before it starts: its compressor
// and its slots, with room for a block and its member, so that the work
// itself allocates nothing. None when memory runs out.
std::optional<Compressor> prepareWorker(std::vector<Slot>& slots) {
  Compressor compressor(libdeflate_alloc_compressor(kLevel));
  if (!compressor) return std::nullopt;
  const size_t memberRoom = indexedHeaderSize(true) +
                            libdeflate_deflate_compress_bound(compressor.get(), kBlockSize) +
                            kGzipTrailerSize;
  try {
    for (size_t i = 0; i < kSlotsPerThread; ++i) {
      Slot slot;
      slot.block.reserve(kBlockSize);
      slot.member.reserve(memberRoom);
      slots.push_back(std::move(slot));
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return compressor;
}

// Compresses on as many of the threads asked for as can be prepared and
// started (the output is the same whatever their number), and writes into
// out, the temporary file for output.
TextResult<> compress(Input& input, const TempFile& out, const std::string& output, uint32_t mtime,
                      unsigned threads) {
  Pipeline p;
  std::vector<Compressor> compressors;
  std::vector<std::function<void()>> bodies;
  // Never moved once a thread runs them.
  compressors.reserve(threads);
  bodies.reserve(threads);
  TextResult<> written;
  {
    JoinedThreads workers;
    // One worker at a time, so that what one needs is left for it: its
    // memory, then its thread. They wait until the slots are final.
    for (unsigned i = 0; i < threads; ++i) {
      std::optional<Compressor> compressor;
      {
        std::lock_guard lock(p.mutex);
        compressor = prepareWorker(p.slots);
      }
      if (!compressor) break;
      compressors.push_back(std::move(*compressor));
      bodies.emplace_back([&p, &input, mtime, c = compressors.back().get()] {
        compressBlocks(p, input, mtime, c);
      });
      if (!workers.start(bodies.back())) break;
    }
    {
      std::lock_guard lock(p.mutex);
      p.slots.resize(workers.size() * kSlotsPerThread);
      p.ready = true;
      p.stop = workers.size() == 0;
    }
    p.changed.notify_all();
    written = workers.size() == 0 ? std::unexpected(std::string("cannot start a worker"))
                                  : writeMembers(p, out, output, input.size());
    {
      std::lock_guard lock(p.mutex);
      p.stop = true;
    }
    p.changed.notify_all();
  }  // the workers are joined here
  return written;
}

// ---- The command line ----

unsigned cpusAvailable() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

template <typename T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int die(const std::string& message) {
  std::fprintf(stderr, "compress-payload: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  unsigned threads = cpusAvailable();
  if (args.size() >= 2 && args[0] == "--threads") {
    std::optional<unsigned> n = parseNumber<unsigned>(args[1]);
    if (!n || *n == 0 || *n > 1024) return die("--threads needs a number from 1 to 1024");
    threads = *n;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 3) return die("usage: compress-payload [--threads N] INPUT OUTPUT MTIME");
  const std::string input(args[0]), output(args[1]);
  std::optional<uint32_t> mtime = parseNumber<uint32_t>(args[2]);
  if (!mtime) {
    return die("MTIME must be a number of seconds that fits in 32 bits: " + std::string(args[2]));
  }

  try {
    TextResult<Input> in = Input::open(input);
    if (!in) return die(in.error());
    // Written under a temporary name beside the output, which a Ctrl-C or
    // any failure removes, and renamed over it once whole.
    const PathParts out = splitPath(output);
    zunk::Result<Directory> dir = openDirectory(out.dir);
    if (!dir) return die(failed("cannot create", output, dir.error()).error());
    zunk::Result<TempFile> temp = TempFile::create(*dir, "." + out.name + "-", 0644);
    if (!temp) return die(failed("cannot create", output, temp.error()).error());
    if (TextResult<> done = compress(*in, *temp, output, *mtime, threads); !done) {
      return die(done.error());
    }
    if (auto finished = temp->finish(); !finished) {
      return die(failed("cannot write", output, finished.error()).error());
    }
    if (auto renamed = temp->renameOver(out.name, cleanPath(output)); !renamed) {
      return die(failed("cannot replace", output, renamed.error()).error());
    }
  } catch (const std::bad_alloc&) {
    // Caught here, so that the temporary file is removed on the way.
    return die("out of memory");
  }
  return 0;
}
