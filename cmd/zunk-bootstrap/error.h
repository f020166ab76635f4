// Errors as values: a short lower-case context wrapping the cause beneath it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zunk {

struct Error {
  std::string message;                           // this layer's own words
  std::shared_ptr<const Error> cause = nullptr;  // what went wrong beneath, if anything

  // "message: cause's text", all the way down.
  std::string text() const;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// A failure of our own, with no system cause.
std::unexpected<Error> fail(std::string message);
// "context: cause", the form every layer uses to add what it was doing.
std::unexpected<Error> wrap(std::string_view context, Error cause);
// A failed system call on a path: "op path: description of errnum".
std::unexpected<Error> sysFail(std::string_view op, std::string_view path, int errnum);
// The system's description of errnum in lower case ("permission denied").
std::string errnoText(int errnum);

}  // namespace zunk
