#include "messages.h"

#include <poll.h>

#include <cerrno>

namespace zunk {
namespace {

constexpr int kStandardError = 2;
// How long standard error may stay full before we give up on it.
constexpr int kFullForAtMostMs = 5000;

}  // namespace

void printMessage(std::string_view text) { writeToStandardError(text.data(), text.size()); }

ZUNK_RESIDENT void writeToStandardError(const char* text, size_t size) {
  while (size > 0) {
    const long n = resident::write(kStandardError, text, size);
    if (n > 0) {
      text += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n == -EINTR) continue;
    if (n == -EAGAIN) {
      pollfd room{kStandardError, POLLOUT, 0};
      if (resident::poll(&room, 1, kFullForAtMostMs) > 0) continue;
    }
    return;  // nowhere left to report to
  }
}

}  // namespace zunk
