// report-fds: a stand-in for a host tool that tells what it was started
// with. It appends "NAME: 0 1 2; SigBlk: 0000000000000000; SigIgn: ..." (its
// own name, every open descriptor, then the signals blocked and ignored, as
// /proc shows them) to the file named by REPORT_FDS_LOG, creates the file named by
// REPORT_FDS_TOUCH if that is set, and exits with status 0.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  std::string line = std::string(slash ? slash + 1 : argv[0]) + ":";
  // Read the list before opening anything else of our own.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 1;
  const int listing = ::dirfd(dir);
  std::string fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == listing) continue;
    fds += entry->d_name;
    fds += ' ';
  }
  ::closedir(dir);
  // readdir gives them in no promised order; sort the few we have.
  std::string sorted;
  for (int fd = 0; fd < 1024; ++fd) {
    if ((" " + fds).find(" " + std::to_string(fd) + " ") != std::string::npos) {
      sorted += " " + std::to_string(fd);
    }
  }
  line += sorted;
  // And the signals it was started with blocked and ignored.
  std::ifstream status("/proc/self/status");
  for (std::string entry; std::getline(status, entry);) {
    if (entry.starts_with("SigBlk:") || entry.starts_with("SigIgn:")) {
      line += "; " + entry.substr(0, 7) + " " + entry.substr(entry.find_first_not_of(" \t", 7));
    }
  }
  line += "\n";
  if (const char* log = std::getenv("REPORT_FDS_LOG")) {
    FILE* f = std::fopen(log, "a");
    if (f == nullptr) return 1;
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
  if (const char* touch = std::getenv("REPORT_FDS_TOUCH")) {
    int fd = ::open(touch, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  return 0;
}
