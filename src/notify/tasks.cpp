#include "notify/tasks.h"

#include <system_error>

#include "base/stop.h"

namespace hearthold::notify {

base::Status Tasks::spawn(std::function<void(base::stop_token)> fn) {
  // Declared before the lock so finished threads are joined after it is released.
  std::list<Task> finished;
  std::lock_guard lock(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto cur = it++;
    if (cur->done->load()) finished.splice(finished.end(), tasks_, cur);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    base::jthread t([fn = std::move(fn), done](base::stop_token st) {
      fn(st);
      done->store(true);
    });
    tasks_.push_back(Task{done, std::move(t)});
  } catch (const std::system_error& e) {
    // Out of threads: the caller is a monitor pass that must go on regardless.
    return base::fail(base::sysError("start task", e.code().value()));
  }
  return base::ok();
}

void Tasks::wait() {
  std::list<Task> all;
  {
    std::lock_guard lock(mu_);
    all.swap(tasks_);
  }
  for (auto& t : all) t.thread.join();
}

Tasks::~Tasks() {
  std::list<Task> all;
  {
    std::lock_guard lock(mu_);
    all.swap(tasks_);
  }
  for (auto& t : all) t.thread.request_stop();
  for (auto& t : all) t.thread.join();
}

}  // namespace hearthold::notify
