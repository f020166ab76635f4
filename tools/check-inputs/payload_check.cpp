// The payload, decoded completely twice: by zlib, member after member, each
// with its CRC-32 and length checked and its index subfield (payload_index.h)
// held against what the member really is; then by the installer's own code,
// into a file in memory that must hold the application.

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "checks.h"
#include "files.h"
#include "input_file.h"
#include "payload_decoder.h"
#include "payload_index.h"

namespace zunk {
namespace {

// One MiB, used both as zlib's output buffer and as the read buffer for the comparison; it bounds
// each step's work, not the sizes handled.
constexpr size_t kChunk = 1024 * 1024;

std::unexpected<std::string> invalid(const std::string& why) {
  return std::unexpected("is not a valid gzip stream: " + why);
}

// inflateGetHeader keeps a pointer to header, so both live together on the heap and never move.
struct Inflater {
  z_stream stream{};
  gz_header header{};
};

// Frees zlib's state first, then the struct holding it.
struct InflateEnd {
  void operator()(Inflater* inflater) const {
    inflateEnd(&inflater->stream);
    delete inflater;
  }
};

// Starts (or restarts) a member; zlib forgets the header on reset.
void watchHeader(Inflater& in) {
  // Clearing header also clears done, which checkMembers reads to tell a bad header from a bad
  // body.
  in.header = gz_header{};
  inflateGetHeader(&in.stream, &in.header);
}

// A whole member, read by zlib: the index in its header, read by the
// installer's own decoder, must say what it is, or be absent.
Check checkIndex(std::span<const unsigned char> member, size_t number, uLong expanded) {
  const std::optional<MemberHeader> header = decodeMemberHeader(member);
  const std::string where = "member " + std::to_string(number) + ": ";
  if (!header) return invalid(where + "its header does not read as the installer reads it");
  if (header->indexSubfields > 1) {
    return invalid(where + "it has " + std::to_string(header->indexSubfields) +
                   " index subfields, and a reader takes none of them");
  }
  // Exactly one subfield but no index decoded means its length was wrong.
  if (header->indexSubfields == 1 && !header->index) {
    return invalid(where + "its index subfield has the wrong length");
  }
  // For example, an index saying 1000 bytes expanding to 4096 fails against a member that zlib
  // found to be 998 bytes.
  if (header->index &&
      (header->index->memberSize != member.size() || header->index->expandedSize != expanded)) {
    return invalid(where + "its index says " + std::to_string(header->index->memberSize) +
                   " bytes expanding to " + std::to_string(header->index->expandedSize) +
                   ", but it is " + std::to_string(member.size()) + " bytes expanding to " +
                   std::to_string(expanded));
  }
  return {};
}

// Compares what the payload decodes to with the application, as it comes.
class Comparison {
 public:
  // No app gives an empty optional rather than an error, so the caller can tell "nothing to
  // compare" from a failure.
  static std::expected<std::optional<Comparison>, std::string> open(const std::string* app) {
    if (app == nullptr) return std::nullopt;
    std::expected<InputFile, std::string> file = InputFile::open(*app);
    if (!file) return std::unexpected("cannot compare with " + *app + ": it " + file.error());
    return Comparison(std::move(*file), *app);
  }

  // Reads exactly as many bytes of app as were decoded. read is short only at app's end, so
  // testing i == *got before comparing reports the first byte app lacks: with offset_ 10, five
  // decoded bytes and three read, the answer is byte 13.
  Check next(std::span<const unsigned char> decoded) {
    buffer_.resize(decoded.size());
    std::expected<size_t, std::string> got = app_.read(buffer_);
    if (!got) return std::unexpected("cannot compare with " + path_ + ": it " + got.error());
    for (size_t i = 0; i < decoded.size(); ++i) {
      if (i == *got || buffer_[i] != decoded[i]) {
        return std::unexpected("does not decode to the application: they differ at byte " +
                               std::to_string(offset_ + i));
      }
    }
    offset_ += decoded.size();
    return {};
  }

  // One more byte of app after all decoded bytes means the output was only a prefix of it.
  Check finish() {
    unsigned char byte;
    std::expected<size_t, std::string> got = app_.read({&byte, 1});
    if (!got) return std::unexpected("cannot compare with " + path_ + ": it " + got.error());
    if (*got != 0) {
      return std::unexpected("does not decode to the application: it decodes to its first " +
                             std::to_string(offset_) + " bytes only");
    }
    return {};
  }

 private:
  Comparison(InputFile app, std::string path) : app_(std::move(app)), path_(std::move(path)) {}
  InputFile app_;
  std::string path_;
  std::vector<unsigned char> buffer_;
  size_t offset_ = 0;
};

// Turns zlib's messages for the gzip trailer checks into wording about CRC-32 and ISIZE, and uses
// the status number when zlib leaves no message.
std::string zlibWhy(const z_stream& s, int status) {
  const std::string msg = s.msg != nullptr ? s.msg : "zlib error " + std::to_string(status);
  if (msg == "incorrect data check") return "its CRC-32 does not match its data";
  if (msg == "incorrect length check") return "its length (ISIZE) does not match its data";
  return msg;
}

// zlib's reading: every member whole and checked, and its index right.
Check checkMembers(std::span<const unsigned char> payload) {
  std::unique_ptr<Inflater, InflateEnd> in(new Inflater);
  // Adding 16 to the window bits makes zlib accept a gzip wrapper only.
  if (inflateInit2(&in->stream, 16 + MAX_WBITS) != Z_OK) return invalid("zlib could not start");
  z_stream& s = in->stream;
  watchHeader(*in);

  std::span<const unsigned char> rest = payload;  // not yet handed to zlib
  std::vector<unsigned char> output(kChunk);
  size_t member = 1, memberStart = 0;
  bool inMember = false;  // some of the current member has been read
  for (;;) {
    // avail_in is a uInt, so a large payload is fed in pieces of at most UINT_MAX bytes. A 5 GiB
    // payload goes in as 4294967295 and then 1073741825 bytes.
    if (s.avail_in == 0 && !rest.empty()) {
      const size_t n = std::min<size_t>(rest.size(), UINT_MAX);
      s.next_in = const_cast<Bytef*>(rest.data());
      s.avail_in = static_cast<uInt>(n);
      rest = rest.subspan(n);
    }
    if (s.avail_in == 0) {
      if (inMember) return invalid("it ends inside member " + std::to_string(member));
      // Nothing was read and no member ended, so the payload held no bytes.
      if (member == 1) return invalid("it is empty");
      return {};
    }
    inMember = true;
    s.next_out = output.data();
    // The output is thrown away; only zlib's counts and checks matter here.
    s.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&s, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress with these buffers; the loop refills the input or finds
    // its end.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      // After a member has ended, a header not read whole means the following bytes are not a gzip
      // member at all.
      if (member > 1 && in->header.done != 1) {
        return invalid("the bytes after member " + std::to_string(member - 1) +
                       " do not start another member (" + zlibWhy(s, status) + ")");
      }
      return invalid("member " + std::to_string(member) + ": " + zlibWhy(s, status));
    }
    if (status != Z_STREAM_END) continue;

    // total_in and total_out restart at each inflateReset, so they are this member's own sizes. A
    // first member of 300 bytes is payload[0, 300), and the next one starts at 300.
    if (Check index = checkIndex(payload.subspan(memberStart, s.total_in), member, s.total_out);
        !index) {
      return index;
    }
    memberStart += s.total_in;
    ++member;
    inMember = false;
    // Reset keeps next_in and avail_in, so the following member continues from the input zlib has
    // not consumed.
    inflateReset(&s);
    watchHeader(*in);
  }
}

// The installer's reading, by its own code, into a file in memory; with
// app, what it wrote must be app's bytes.
Check checkInstallerReading(std::span<const unsigned char> payload, const std::string* app) {
  std::expected<std::optional<Comparison>, std::string> comparison = Comparison::open(app);
  if (!comparison) return std::unexpected(comparison.error());
  // An anonymous in-memory file, so the decoder writes through a descriptor as it would into a
  // real file.
  const Fd memory(::memfd_create("decoded payload", MFD_CLOEXEC));
  if (!memory.valid()) return std::unexpected("cannot be decoded: " + errnoText(errno));
  auto refused = [](const Error& error) {
    return std::unexpected("is refused by the installer: " + error.text());
  };
  Result<PayloadDecoder> decoder = PayloadDecoder::prepare({payload});
  if (!decoder) return refused(decoder.error());
  if (Result<> decoded = decoder->decodeInto(memory.get(), "the decoded payload"); !decoded) {
    return refused(decoded.error());
  }
  if (!*comparison) return {};
  std::vector<unsigned char> buffer(kChunk);
  // pread reads at its own offset, whatever file position the decoder's writes left.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(memory.get(), buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("cannot be decoded: " + errnoText(errno));
    // The whole decoded file matched, so app must end here too.
    if (n == 0) return (*comparison)->finish();
    if (Check same = (*comparison)->next({buffer.data(), static_cast<size_t>(n)}); !same) {
      return same;
    }
    at += n;
  }
}

}  // namespace

// The installer's decoder runs only on a stream that zlib has accepted whole.
Check checkPayloadBytes(std::span<const unsigned char> payload, const std::string* app) {
  if (Check members = checkMembers(payload); !members) return members;
  return checkInstallerReading(payload, app);
}

Check checkPayload(const std::string& path, const std::string* app) {
  std::expected<MappedFile, std::string> file = MappedFile::open(path);
  if (!file) return std::unexpected(file.error());
  return checkPayloadBytes(file->bytes(), app);
}

}  // namespace zunk
