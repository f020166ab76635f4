// The icon, checked as a PNG decoder would meet it: signature, chunk lengths
// and CRCs, the header's format, and image data that inflates to exactly the
// 256 filtered rows of a 256x256 RGBA image.

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "checks.h"
#include "input_file.h"

namespace zunk {
namespace {

constexpr uint32_t kSide = 256;
// Each row is 1 + 256 * 4 = 1025 bytes, so the image is 256 * 1025 = 262400 bytes once inflated.
constexpr size_t kRowSize = 1 + kSide * 4;  // the filter byte, then RGBA pixels
constexpr size_t kImageSize = kSide * kRowSize;
// Filter types run from 0 to 4, and any byte above that is unknown.
constexpr unsigned char kMaxFilter = 4;  // Paeth

// Reads a big-endian 32-bit value; the caller must make sure four bytes lie at `at`.
uint32_t be32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::unexpected<std::string> notPng(const std::string& why) {
  return std::unexpected("is not a valid PNG file: " + why);
}

struct InflateEnd {
  void operator()(z_stream* s) const {
    inflateEnd(s);
    delete s;
  }
};

// The image data so far, inflated as its chunks arrive.
class ImageData {
 public:
  // The buffer is one byte longer than the image, so an over-long stream writes into that byte and
  // trips the total_out check. An exact-size buffer would instead run out of room inside inflate.
  // When initialisation fails, stream_ is left null, and add reports it.
  ImageData() : stream_(new z_stream{}), image_(kImageSize + 1) {
    if (inflateInit(stream_.get()) != Z_OK) stream_.reset();
  }

  Check add(std::string_view data) {
    if (stream_ == nullptr) return std::unexpected(std::string("zlib could not start"));
    z_stream& s = *stream_;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    // Output resumes at total_out, so successive IDAT chunks fill one buffer. Once the zlib stream
    // has ended, any input that is left over is an error.
    while (s.avail_in > 0 && !ended_) {
      s.next_out = image_.data() + s.total_out;
      s.avail_out = static_cast<uInt>(image_.size() - s.total_out);
      int status = inflate(&s, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status != Z_OK) {
        return notPng("its image data does not inflate (" +
                      std::string(s.msg != nullptr ? s.msg : "zlib error") + ")");
      }
      if (s.total_out > kImageSize) {
        return notPng("its image data holds more than the " + std::to_string(kSide) + " rows");
      }
    }
    if (s.avail_in > 0) return notPng("its image data goes on after its zlib stream ends");
    return {};
  }

  // The stream must have ended at exactly 262400 bytes, with each row's filter byte no more than
  // 4. A stream that ends at 1025 bytes, for example, gives "inflates to 1025 bytes, not the
  // 262400".
  Check finish() const {
    const size_t size = stream_ == nullptr ? 0 : stream_->total_out;
    if (!ended_ || size != kImageSize) {
      return notPng("its image data " + std::string(ended_ ? "inflates to" : "ends after") + " " +
                    std::to_string(size) + " bytes, not the " + std::to_string(kImageSize) +
                    " of 256 rows of 256 RGBA pixels");
    }
    for (size_t row = 0; row < kSide; ++row) {
      if (image_[row * kRowSize] > kMaxFilter) {
        return notPng("row " + std::to_string(row) + " has an unknown filter type");
      }
    }
    return {};
  }

 private:
  std::unique_ptr<z_stream, InflateEnd> stream_;
  std::vector<unsigned char> image_;
  bool ended_ = false;
};

// The caller has already checked that ihdr holds 13 bytes: width, height, depth, colour type, then
// compression, filter and interlace methods at offsets 10 to 12.
Check checkHeader(std::string_view ihdr) {
  const uint32_t width = be32(ihdr, 0), height = be32(ihdr, 4);
  const auto depth = static_cast<unsigned char>(ihdr[8]),
             colour = static_cast<unsigned char>(ihdr[9]);
  if (width != kSide || height != kSide) {
    return std::unexpected("is " + std::to_string(width) + "x" + std::to_string(height) +
                           ", not 256x256");
  }
  if (depth != 8)
    return std::unexpected("has " + std::to_string(depth) + " bits per sample, not 8");
  if (colour != 6) {
    return std::unexpected("is not RGBA (PNG colour type " + std::to_string(colour) + ", not 6)");
  }
  if (ihdr[10] != 0 || ihdr[11] != 0) return notPng("unknown compression or filter method");
  if (ihdr[12] != 0) return std::unexpected(std::string("is interlaced; it must not be"));
  return {};
}

}  // namespace

Check checkIcon(const std::string& path) {
  std::expected<std::string, std::string> read = readWhole(path);
  if (!read) return std::unexpected(read.error());
  return checkIconBytes(*read);
}

Check checkIconBytes(std::string_view png) {
  if (!png.starts_with("\x89PNG\r\n\x1a\n"))
    return std::unexpected(std::string("is not a PNG file"));

  ImageData image;
  // Chunks start after the 8-byte signature.
  size_t at = 8;
  bool sawData = false, dataEnded = false;
  for (int chunk = 0;; ++chunk) {
    // Each chunk needs 12 bytes besides its data: length, type and CRC. The bounds checks keep
    // `at` within the file, so this subtraction cannot wrap.
    if (png.size() - at < 12) return notPng("it ends before its IEND chunk");
    const uint32_t length = be32(png, at);
    const std::string type(png.substr(at + 4, 4));
    // This is written as a subtraction from the size, so a huge length cannot overflow the sum.
    if (length > png.size() - at - 12) return notPng("it ends inside its " + type + " chunk");
    const std::string_view typeAndData = png.substr(at + 4, 4 + length);
    // The CRC covers the type and the data, not the length.
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()),
                                    static_cast<uInt>(typeAndData.size())));
    if (crc != be32(png, at + 8 + length)) return notPng("its " + type + " chunk has a wrong CRC");
    const std::string_view data = typeAndData.substr(4);
    at += 12 + length;

    if (chunk == 0) {
      if (type != "IHDR" || length != 13) return notPng("its first chunk is not a 13-byte IHDR");
      if (Check header = checkHeader(data); !header) return header;
    } else if (type == "IDAT") {
      if (dataEnded) return notPng("its IDAT chunks are not consecutive");
      sawData = true;
      if (Check added = image.add(data); !added) return added;
    } else if (type == "IEND") {
      if (at != png.size()) return notPng("bytes follow its IEND chunk");
      break;
    } else if (sawData) {
      dataEnded = true;
    }
  }
  // A file with no IDAT reaches this point with nothing inflated and fails here, since the stream
  // never ended.
  return image.finish();
}

}  // namespace zunk
