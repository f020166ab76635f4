// Threads that live inside one scope: started with pthread_create, so that
// one that cannot be started is a result rather than an exception, and
// joined before the scope ends.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace zunk {

class JoinedThreads {
 public:
  JoinedThreads() = default;
  JoinedThreads(const JoinedThreads&) = delete;
  JoinedThreads& operator=(const JoinedThreads&) = delete;
  ~JoinedThreads() { join(); }

  // Runs body on a new thread; false when none could be started (the
  // caller leaves its share to the others). body must outlive this object.
  bool start(const std::function<void()>& body) {
    threads_.reserve(threads_.size() + 1);
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, &run, const_cast<std::function<void()>*>(&body)) != 0) {
      return false;
    }
    threads_.push_back(thread);
    return true;
  }
  size_t size() const { return threads_.size(); }
  // Waits for every thread started so far to end.
  void join() {
    for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
    threads_.clear();
  }

 private:
  static void* run(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
  }
  std::vector<pthread_t> threads_;
};

}  // namespace zunk
