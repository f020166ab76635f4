// A stand-in for the zunk application, embedded by builds that are not given
// the real one. It says what it is, echoes its arguments, and when
// ZUNK_STANDIN_LOG names a file appends "[arg1, arg2]" to it, so that tests
// can see how a desktop started it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string line = "[";
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ", ";
    line += argv[i];
  }
  line += "]\n";

  std::printf("zunk stand-in application, started with %s", line.c_str());
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--new-window") == 0) {
      std::printf("  opening a new window\n");
    } else if (std::strncmp(argv[i], "zunk:", 5) == 0) {
      std::printf("  opening link %s\n", argv[i]);
    } else {
      std::printf("  ignoring %s\n", argv[i]);
    }
  }

  if (const char* log = std::getenv("ZUNK_STANDIN_LOG"); log != nullptr && *log != '\0') {
    FILE* f = std::fopen(log, "a");
    if (f == nullptr || std::fputs(line.c_str(), f) == EOF || std::fclose(f) != 0) {
      std::perror(log);
      return 1;
    }
  }
  return 0;
}
