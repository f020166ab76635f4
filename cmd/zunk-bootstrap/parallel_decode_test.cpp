#include "parallel_decode.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "test_support.h"

namespace zunk {
namespace {

std::string contentOf(int fd) {
  std::string content;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return content;
    content.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// Decodes payload on threads into a memory file: its content, or the error.
// Where writable is false, the file is opened only for reading, so that
// every write fails.
Result<std::string> decode(const std::string& payload, size_t threads, bool writable = true) {
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(payload.data()),
                                             payload.size());
  std::optional<std::vector<IndexedMember>> members = findIndexedMembers(bytes);
  if (!members) return fail("not indexed");
  Result<ParallelDecoder> decoder = ParallelDecoder::prepare({bytes}, std::move(*members), threads);
  if (!decoder) return std::unexpected(decoder.error());
  const Fd fd(::memfd_create("decoded", MFD_CLOEXEC));
  const Fd readOnly(
      ::open(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), O_RDONLY | O_CLOEXEC));
  if (Result<> decoded = decoder->decodeInto(writable ? fd.get() : readOnly.get(), "decoded");
      !decoded) {
    return std::unexpected(decoded.error());
  }
  return contentOf(fd.get());
}

// payload with the CRC-32 of these members (counted from 1) broken.
std::string withBadCrcs(std::string payload, std::initializer_list<size_t> numbers) {
  const std::vector<IndexedMember> members =
      *findIndexedMembers({reinterpret_cast<const unsigned char*>(payload.data()), payload.size()});
  for (size_t number : numbers) {
    const IndexedMember& m = members.at(number - 1);
    payload[m.offset + m.size - 8] = static_cast<char>(payload[m.offset + m.size - 8] ^ 0xff);
  }
  return payload;
}

// However many threads there are, and whether they have a member buffer
// each (members of 256 KiB) or must wait their turn for the one there is
// (members of 3 MiB), every member lands whole at its place, and of several
// that fail, the first in stream order is reported.
TEST(ParallelDecode, DecodesEveryMemberAndReportsTheFirstFailureWhateverTheThreads) {
  const std::string& large = testing::largeBytes();
  const struct Case {
    const char* variant;
    std::string content;
  } cases[] = {
      {"indexed", large},
      {"indexed-wide", large + large + large},
  };
  for (const Case& c : cases) {
    const std::string payload = testing::testPayload(c.variant);
    const std::string broken = withBadCrcs(payload, {2, 4});
    for (size_t threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::string(c.variant) + " on " + std::to_string(threads) + " threads");
      Result<std::string> decoded = decode(payload, threads);
      ASSERT_TRUE(decoded) << decoded.error().text();
      EXPECT_TRUE(*decoded == c.content);
      for (int round = 0; round < 3; ++round) {
        Result<std::string> refused = decode(broken, threads);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "gzip: member 2: incorrect data check");
      }
    }
  }
}

// The members are written by one thread at a time, whichever is free, so a
// member may be written before the ones ahead of it are decoded; still the
// report is of the first failure in stream order, be it a write or a check.
TEST(ParallelDecode, ReportsTheFirstFailureInStreamOrderBeItAWriteOrACheck) {
  const std::string payload = testing::testPayload("indexed");
  for (const std::string& variant : {payload, withBadCrcs(payload, {3})}) {
    for (size_t threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      for (int round = 0; round < 3; ++round) {
        Result<std::string> refused = decode(variant, threads, false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "write decoded: bad file descriptor");
      }
    }
  }
}

}  // namespace
}  // namespace zunk
