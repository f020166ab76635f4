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
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "payload_index.h"

namespace {

using namespace zunk;
using Bytes = std::vector<unsigned char>;
template <typename T = void>
using Result = std::expected<T, std::string>;

constexpr int kLevel = 12;
constexpr size_t kBlockSize = kIndexedMemberExpandedSize;
// Blocks in flight per thread: one being compressed, one done and waiting
// for the members before it to be written.
constexpr size_t kSlotsPerThread = 2;
constexpr auto kProgressInterval = std::chrono::seconds(5);

std::unexpected<std::string> sysError(std::string_view what, std::string_view path, int errnum) {
  return std::unexpected(std::string(what) + " " + std::string(path) + ": " +
                         std::strerror(errnum));
}

// ---- The output file, written under a temporary name ----

// The temporary output's path, for the signal handler: a build stopped with
// ctrl-c leaves no partial payload behind.
std::array<char, 4096> partialForSignals{};

extern "C" void removePartialAndDie(int signal) {
  if (partialForSignals[0] != '\0') ::unlink(partialForSignals.data());
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// OUTPUT.partial, renamed to OUTPUT by commit(); removed on every other path.
class PartialFile {
 public:
  static Result<PartialFile> create(const std::string& target) {
    std::string path = target + ".partial";
    if (path.size() >= partialForSignals.size()) {
      return std::unexpected("cannot create " + path + ": the path is too long");
    }
    // Recorded before the file exists, so no moment is left uncovered.
    std::memcpy(partialForSignals.data(), path.c_str(), path.size() + 1);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      int errnum = errno;
      partialForSignals[0] = '\0';
      return sysError("cannot create", path, errnum);
    }
    return PartialFile(std::move(path), target, fd);
  }

  PartialFile(PartialFile&& other) noexcept
      : path_(std::move(other.path_)), target_(std::move(other.target_)), fd_(other.fd_) {
    other.fd_ = -1;
    other.path_.clear();
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  PartialFile& operator=(PartialFile&&) = delete;

  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
      ::unlink(path_.c_str());
      partialForSignals[0] = '\0';
    }
  }

  Result<> write(std::span<const unsigned char> data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return sysError("cannot write", path_, errno);
      data = data.subspan(static_cast<size_t>(n));
    }
    return {};
  }

  // Closes the file, checking the result, and renames it over the target.
  Result<> commit() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return sysError("cannot write", path_, errno);
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
      return sysError("cannot rename", path_ + " to " + target_, errno);
    }
    path_.clear();
    partialForSignals[0] = '\0';
    return {};
  }

 private:
  PartialFile(std::string path, std::string target, int fd)
      : path_(std::move(path)), target_(std::move(target)), fd_(fd) {}

  std::string path_;  // empty once renamed
  std::string target_;
  int fd_;
};

// ---- The input ----

class Input {
 public:
  static Result<Input> open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sysError("cannot read", path, errno);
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
  Result<> readBlock(Bytes& block) {
    block.resize(kBlockSize);
    size_t filled = 0;
    while (filled < block.size()) {
      ssize_t n = ::read(fd_, block.data() + filled, block.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return sysError("cannot read", path_, errno);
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
Result<> makeMember(libdeflate_compressor* compressor, std::span<const unsigned char> data,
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
  std::vector<Slot> slots;
  size_t nextToRead = 0;
  size_t blockCount = SIZE_MAX;  // known once the input has ended
  bool stop = false;
};

// A worker: takes the next block, reads it (under the lock, so blocks are
// read in stream order), compresses it outside the lock. Errors are left in
// the block's slot, where the writer meets them in stream order.
void compressBlocks(Pipeline& p, Input& input, uint32_t mtime) {
  Compressor compressor(libdeflate_alloc_compressor(kLevel));
  std::unique_lock lock(p.mutex);
  for (;;) {
    p.changed.wait(lock, [&] {
      return p.stop || p.nextToRead >= p.blockCount ||
             p.slots[p.nextToRead % p.slots.size()].state == Slot::State::free;
    });
    if (p.stop || p.nextToRead >= p.blockCount) return;
    const size_t index = p.nextToRead++;
    Slot& slot = p.slots[index % p.slots.size()];
    slot.state = Slot::State::busy;
    slot.index = index;
    slot.error.reset();
    if (Result<> read = input.readBlock(slot.block); !read) {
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
      Result<> made = compressor == nullptr
                          ? std::unexpected(std::string("cannot start the compressor"))
                          : makeMember(compressor.get(), slot.block, index, mtime, slot.member);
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
Result<> writeMembers(Pipeline& p, PartialFile& out, std::optional<size_t> inputSize) {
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
    if (Result<> written = out.write(slot.member); !written) return written;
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

Result<> compress(Input& input, PartialFile& out, uint32_t mtime, unsigned threads) {
  Pipeline p;
  p.slots.resize(threads * kSlotsPerThread);
  Result<> written;
  {
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < threads; ++i) {
      workers.emplace_back([&] { compressBlocks(p, input, mtime); });
    }
    written = writeMembers(p, out, input.size());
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

  // Signals that were ignored when we started (nohup) stay ignored.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old{};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      ::signal(signal, removePartialAndDie);
    }
  }

  Result<Input> in = Input::open(input);
  if (!in) return die(in.error());
  Result<PartialFile> out = PartialFile::create(output);
  if (!out) return die(out.error());
  if (Result<> done = compress(*in, *out, *mtime, threads); !done) return die(done.error());
  if (Result<> done = out->commit(); !done) return die(done.error());
  return 0;
}
