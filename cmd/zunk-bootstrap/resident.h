// Code that must run even when our own executable can no longer be read: a
// program started from a USB stick or a network mount that goes away gets
// SIGBUS when it touches a page of its file that is not in memory, and the
// handler for it must not fault in turn. Functions marked ZUNK_RESIDENT are
// gathered in one section whose pages keepResidentCodeInMemory locks (or at
// least loads) at the start; they make their system calls themselves,
// since the C library's wrappers lie elsewhere in the file, and read only
// data we have written, which lives in memory, not in the file.
#pragma once

#include <sys/syscall.h>

#include <cstddef>

#define ZUNK_RESIDENT __attribute__((section("zunk_resident"), noinline))

namespace zunk::resident {

#if defined(__x86_64__)

// A system call on x86-64 Linux: the result, or -errno.
[[gnu::always_inline]] inline long systemCall(long number, long a = 0, long b = 0, long c = 0) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c)
               : "rcx", "r11", "memory");
  return result;
}

[[gnu::always_inline]] inline long poll(void* fds, unsigned long count, int timeoutMs) {
  return systemCall(SYS_poll, reinterpret_cast<long>(fds), static_cast<long>(count), timeoutMs);
}

// Waits for a signal; the one that ends the process, here.
[[gnu::always_inline]] inline void pause() { systemCall(SYS_pause); }

#elif defined(__aarch64__)

// A system call on aarch64 Linux: the number in x8, the arguments from x0 on,
// the result, or -errno, in x0.
[[gnu::always_inline]] inline long systemCall(long number, long a = 0, long b = 0, long c = 0,
                                              long d = 0) {
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
}

// aarch64 has no poll: ppoll with the time as a timespec, on the stack, and
// the signal mask left as it is.
[[gnu::always_inline]] inline long poll(void* fds, unsigned long count, int timeoutMs) {
  const struct {
    long seconds;
    long nanoseconds;
  } timeout{timeoutMs / 1000, timeoutMs % 1000 * 1000000L};
  return systemCall(SYS_ppoll, reinterpret_cast<long>(fds), static_cast<long>(count),
                    reinterpret_cast<long>(&timeout), 0);
}

// Waits for a signal; the one that ends the process, here. aarch64 has no
// pause: ppoll on no descriptor, without a time limit, returns only when a
// signal arrives.
[[gnu::always_inline]] inline void pause() { systemCall(SYS_ppoll, 0, 0, 0, 0); }

#else
#error "resident.h knows the system calls of x86-64 and aarch64 Linux only"
#endif

[[gnu::always_inline]] inline long write(int fd, const void* data, size_t size) {
  return systemCall(SYS_write, fd, reinterpret_cast<long>(data), static_cast<long>(size));
}

[[gnu::always_inline]] inline long unlinkAt(int dirFd, const char* name) {
  return systemCall(SYS_unlinkat, dirFd, reinterpret_cast<long>(name), 0);
}

[[noreturn, gnu::always_inline]] inline void exitGroup(int status) {
  systemCall(SYS_exit_group, status);
  __builtin_unreachable();
}

}  // namespace zunk::resident

namespace zunk {

// Locks the pages of the resident section in memory, or, where the limit on
// locked memory forbids it, reads each of them in.
void keepResidentCodeInMemory();

}  // namespace zunk
