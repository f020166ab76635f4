// The payload, decoded completely as the installer will decode it: member
// after member, each with its CRC-32 and length checked by zlib, and each
// index subfield (payload_index.h) held against what the member really is.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "checks.h"
#include "input_file.h"
#include "payload_index.h"

namespace zunk {
namespace {

constexpr size_t kChunk = 1024 * 1024;

std::unexpected<std::string> invalid(const std::string& why) {
  return std::unexpected("is not a valid gzip stream: " + why);
}

struct IndexEntry {
  uint32_t memberSize;
  uint32_t expandedSize;
};

// The index subfield in a member's extra field, if it has one.
std::expected<std::optional<IndexEntry>, std::string> findIndex(const unsigned char* extra,
                                                                size_t length) {
  size_t at = 0;
  while (length - at >= 4) {
    const size_t fieldLength = loadLe16(extra + at + 2);
    if (fieldLength > length - at - 4) break;
    if (extra[at] == kIndexSubfieldId1 && extra[at + 1] == kIndexSubfieldId2) {
      if (fieldLength != kIndexSubfieldLength) {
        return std::unexpected(std::string("its index subfield has the wrong length"));
      }
      return IndexEntry{loadLe32(extra + at + 4), loadLe32(extra + at + 8)};
    }
    at += 4 + fieldLength;
  }
  return std::nullopt;
}

struct Inflater {
  z_stream stream{};
  gz_header header{};
  std::vector<unsigned char> extra = std::vector<unsigned char>(65535);
};

struct InflateEnd {
  void operator()(Inflater* inflater) const {
    inflateEnd(&inflater->stream);
    delete inflater;
  }
};

// Starts (or restarts) a member; zlib forgets the header buffer on reset.
void watchHeader(Inflater& in) {
  in.header = gz_header{};
  in.header.extra = in.extra.data();
  in.header.extra_max = static_cast<uInt>(in.extra.size());
  inflateGetHeader(&in.stream, &in.header);
}

// Compares what the payload decodes to with the application, as it comes.
class Comparison {
 public:
  static std::expected<std::optional<Comparison>, std::string> open(const std::string* app) {
    if (app == nullptr) return std::nullopt;
    std::expected<InputFile, std::string> file = InputFile::open(*app);
    if (!file) return std::unexpected("cannot compare with " + *app + ": it " + file.error());
    return Comparison(std::move(*file), *app);
  }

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

std::string zlibWhy(const z_stream& s, int status) {
  const std::string msg = s.msg != nullptr ? s.msg : "zlib error " + std::to_string(status);
  if (msg == "incorrect data check") return "its CRC-32 does not match its data";
  if (msg == "incorrect length check") return "its length (ISIZE) does not match its data";
  return msg;
}

}  // namespace

Check checkPayload(const std::string& path, const std::string* app) {
  std::expected<InputFile, std::string> file = InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  std::expected<std::optional<Comparison>, std::string> comparison = Comparison::open(app);
  if (!comparison) return std::unexpected(comparison.error());

  std::unique_ptr<Inflater, InflateEnd> in(new Inflater);
  if (inflateInit2(&in->stream, 16 + MAX_WBITS) != Z_OK) return invalid("zlib could not start");
  z_stream& s = in->stream;
  watchHeader(*in);

  std::vector<unsigned char> input(kChunk), output(kChunk);
  size_t member = 1;
  bool inMember = false;  // some of the current member has been read
  bool inputEnded = false;
  for (;;) {
    if (s.avail_in == 0 && !inputEnded) {
      std::expected<size_t, std::string> got = file->read(input);
      if (!got) return std::unexpected(got.error());
      inputEnded = *got < input.size();
      s.next_in = input.data();
      s.avail_in = static_cast<uInt>(*got);
    }
    if (s.avail_in == 0) {
      if (inMember) return invalid("it ends inside member " + std::to_string(member));
      if (member == 1) return invalid("it is empty");
      break;
    }
    inMember = true;
    s.next_out = output.data();
    s.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&s, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      if (member > 1 && in->header.done != 1) {
        return invalid("the bytes after member " + std::to_string(member - 1) +
                       " do not start another member (" + zlibWhy(s, status) + ")");
      }
      return invalid("member " + std::to_string(member) + ": " + zlibWhy(s, status));
    }
    if (*comparison) {
      if (Check same = (*comparison)->next({output.data(), output.size() - s.avail_out}); !same) {
        return same;
      }
    }
    if (status != Z_STREAM_END) continue;

    // A whole member: its index, when it has one, must say what it is.
    if (in->header.extra != Z_NULL && in->header.extra_len > 0) {
      std::expected<std::optional<IndexEntry>, std::string> index = findIndex(
          in->extra.data(), std::min<size_t>(in->header.extra_len, in->extra.size()));
      if (!index) return invalid("member " + std::to_string(member) + ": " + index.error());
      if (*index && ((*index)->memberSize != s.total_in || (*index)->expandedSize != s.total_out)) {
        return invalid("member " + std::to_string(member) + ": its index says " +
                       std::to_string((*index)->memberSize) + " bytes expanding to " +
                       std::to_string((*index)->expandedSize) + ", but it is " +
                       std::to_string(s.total_in) + " bytes expanding to " +
                       std::to_string(s.total_out));
      }
    }
    ++member;
    inMember = false;
    inflateReset(&s);
    watchHeader(*in);
  }
  if (*comparison) return (*comparison)->finish();
  return {};
}

}  // namespace zunk
