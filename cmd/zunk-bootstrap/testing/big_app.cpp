// The large test application, before the build pads it to about 24 MB: a
// small static program that writes "page size N\n", the page size the
// kernel (or the emulator) gives it, so that a test can see that an
// installed copy runs and under which page size.

#include <unistd.h>

#include <string>

int main() {
  const std::string line = "page size " + std::to_string(::sysconf(_SC_PAGESIZE)) + "\n";
  const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
  return written == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
