#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "base/stop.h"

namespace hearthold::notify {

// Fire-and-forget tasks, one thread each, that are still owned: finished threads are
// reaped on the next spawn, and destruction cancels the running ones (their stop token
// kills the program they run) and joins them, so no task outlives what it uses.
// There is deliberately no limit on tasks running at once: a dialog left open must never
// hold back a later notification. Thread-safe.
class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks();

  // Fails, without running `fn`, when the system refuses a new thread.
  [[nodiscard]] base::Status spawn(std::function<void(base::stop_token)> fn);
  // Joins every task started so far, without cancelling them.
  void wait();

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    base::jthread thread;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace hearthold::notify
