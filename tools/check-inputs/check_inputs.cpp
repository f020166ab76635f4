// check-inputs icon FILE
// check-inputs app FILE MACHINE
// check-inputs payload FILE [APP]
// check-inputs installer FILE MACHINE
// check-inputs needs APP MACHINE OUT
// check-inputs needs-payload PAYLOAD MACHINE OUT
//
// Build tool: checks one input of an installer whole before it is embedded,
// so a broken icon, application or payload stops the build instead of
// reaching users. A payload with APP is the one the build made of the
// application, and must decode to it. MACHINE is the one the installer is
// built for (x86-64 or aarch64), as the build says, whatever machine the
// tool runs on. The message names the cache variable that chose the file.
// The table of what the application needs to start is written from the
// application, or from the payload it came in, as a C++ source file. Last,
// the built installer is checked to load with every page size of its
// machine.

#include <cstdio>
#include <string>
#include <string_view>

#include "checks.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: check-inputs icon FILE | app FILE MACHINE | payload FILE [APP] | "
               "installer FILE MACHINE | needs APP MACHINE OUT | needs-payload PAYLOAD MACHINE "
               "OUT\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return usage();
  const std::string_view kind = argv[1];
  const std::string file = argv[2];
  const bool table = kind == "needs" || kind == "needs-payload";
  const bool needsMachine = kind == "app" || kind == "installer" || table;
  if (table != (argc == 5)) return usage();
  if (needsMachine != (argc >= 4) && kind != "payload") return usage();
  const zunk::Machine* machine = nullptr;
  if (needsMachine) {
    machine = zunk::machineNamed(argv[3]);
    if (machine == nullptr) {
      std::fprintf(stderr, "check-inputs: unknown machine %s (x86-64 or aarch64)\n", argv[3]);
      return 1;
    }
  }
  zunk::Check result;
  std::string variable, subject = file;
  if (kind == "icon") {
    variable = "ZUNK_ICON";
    result = zunk::checkIcon(file);
  } else if (kind == "app") {
    variable = "ZUNK_APP";
    result = zunk::checkApp(file, *machine);
  } else if (kind == "payload" && argc == 4) {
    const std::string app = argv[3];
    variable = "ZUNK_APP";
    subject = app + ": the payload built from it, " + file + ",";
    result = zunk::checkPayload(file, &app);
  } else if (kind == "payload") {
    variable = "ZUNK_PAYLOAD";
    result = zunk::checkPayload(file);
  } else if (kind == "needs") {
    variable = "ZUNK_APP";
    result = zunk::writeNeedsTable(file, *machine, argv[4]);
  } else if (kind == "needs-payload") {
    variable = "ZUNK_PAYLOAD";
    result = zunk::writeNeedsTableFromPayload(file, *machine, argv[4]);
  } else if (kind == "installer") {
    variable = "check-inputs";
    result = zunk::checkInstaller(file, *machine);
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
