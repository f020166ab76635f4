/*
 * Lexical path helpers that never touch the file system: cleanPath normalizes text, joinPath and
 * dirName build on it, splitPath cuts a path without cleaning so the kernel still resolves its
 * directory part, and two checks test a path's length against PATH_MAX and its bytes for valid
 * UTF-8.
 */
#include "paths.h"

#include <climits>
#include <vector>

namespace zunk {

Result<> fitsPathMax(std::string_view path, std::string_view what) {
  static_assert(PATH_MAX == 4096, "the message below names the limit");
  // A path of 4095 bytes passes, since PATH_MAX leaves room for the NUL; one of 4096 bytes fails.
  if (path.size() < PATH_MAX) return {};
  return fail(std::string(what) + " would be " + std::to_string(path.size()) +
              " bytes long, and the system takes paths of at most 4095");
}

bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    size_t length;
    char32_t code;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;  // a continuation byte, or a lead that only overlong forms use
    }
    // Fewer bytes remain than the lead byte announces, so the sequence is cut short.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xc0) != 0x80) return false;
      code = (code << 6) | (byte(i + k) & 0x3f);
    }
    // The smallest code point each length may carry, indexed by length: E0 80 AF decodes to 0x2F,
    // below 0x800, so it is rejected as overlong.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t dotdots = 0;  // leading ".." elements of a relative path, kept as they are
  size_t pos = 0;
  // Running up to and including path.size() lets the element after the last "/" be read; pos
  // becomes size + 1 and ends the loop.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(pos, end - pos);
    pos = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // Only elements above the leading ".." may be popped: in "a/../..", "a" is popped, then the
      // second ".." finds nothing and is kept.
      if (kept.size() > dotdots) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(elem);
        ++dotdots;
      }
      continue;  // ".." at the root stays at the root
    }
    kept.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  // When every part is empty the result is "", not ".".
  return joined.empty() ? "" : cleanPath(joined);
}

std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes "/zunk" give cleanPath("/"), which is "/" rather than ".".
  return cleanPath(path.substr(0, slash + 1));
}

PathParts splitPath(std::string_view path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return {"/", "."};  // "/" itself: there is no name
  size_t slash = path.rfind('/', end);
  // Slashes after the last name character are skipped first, so "a/b/" cuts at index 1 and keeps
  // "b/" as the name.
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)),
          std::string(path.substr(slash + 1))};
}

}  // namespace zunk
