// check-inputs KIND FILE [APP]
//
// Build tool: checks one input of an installer whole before it is embedded,
// so a broken icon, application or payload stops the build instead of
// reaching users. KIND is icon, app or payload; a payload with APP is the
// one the build made of the application, and must decode to it. The message
// names the cache variable that chose the file.

#include <cstdio>
#include <string>
#include <string_view>

#include "checks.h"

int main(int argc, char** argv) {
  const std::string_view kind = argc >= 3 ? argv[1] : "";
  if (!(argc == 3 || (argc == 4 && kind == "payload"))) {
    std::fprintf(stderr, "usage: check-inputs icon|app|payload FILE [APP]\n");
    return 1;
  }
  const std::string file = argv[2];
  zunk::Check result;
  std::string variable, subject = file;
  if (kind == "icon") {
    variable = "ZUNK_ICON";
    result = zunk::checkIcon(file);
  } else if (kind == "app") {
    variable = "ZUNK_APP";
    result = zunk::checkApp(file);
  } else if (kind == "payload" && argc == 4) {
    const std::string app = argv[3];
    variable = "ZUNK_APP";
    subject = app + ": the payload built from it, " + file + ",";
    result = zunk::checkPayload(file, &app);
  } else if (kind == "payload") {
    variable = "ZUNK_PAYLOAD";
    result = zunk::checkPayload(file);
  } else {
    std::fprintf(stderr, "check-inputs: unknown kind %s\n", argv[1]);
    return 1;
  }
  if (!result) {
    std::fprintf(stderr, "%s: %s %s\n", variable.c_str(), subject.c_str(), result.error().c_str());
    return 1;
  }
  return 0;
}
