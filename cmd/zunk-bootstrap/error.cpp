/*
 * Builds Error values and their text: fail makes a bare message, wrap puts context over a shared
 * cause, and sysFail formats a failed call with its lower-cased errno text.
 */
#include "error.h"

#include <cctype>
#include <cstring>

namespace zunk {

// Recurses down the chain. For example, wrap("replace", cause) over "open x: no such file or
// directory" reads "replace: open x: no such file or directory".
std::string Error::text() const {
  if (!cause) return message;
  return message + ": " + cause->text();
}

std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

std::unexpected<Error> wrap(std::string_view context, Error cause) {
  return std::unexpected(
      Error{std::string(context), std::make_shared<const Error>(std::move(cause))});
}

// An empty path leaves just "op: description".
std::unexpected<Error> sysFail(std::string_view op, std::string_view path, int errnum) {
  std::string message(op);
  if (!path.empty()) message.append(" ").append(path);
  message.append(": ").append(errnoText(errnum));
  return std::unexpected(Error{std::move(message)});
}

std::string errnoText(int errnum) {
  std::string text = strerror(errnum);
  // The C library capitalises its descriptions; our messages are lower case.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace zunk
