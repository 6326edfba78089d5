#include "notify/tasks.h"

namespace hearthold::notify {

void Tasks::spawn(std::function<void(std::stop_token)> fn) {
  // Declared before the lock so finished threads are joined after it is released.
  std::list<Task> finished;
  std::lock_guard lock(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto cur = it++;
    if (cur->done->load()) finished.splice(finished.end(), tasks_, cur);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread t([fn = std::move(fn), done](std::stop_token st) {
    fn(st);
    done->store(true);
  });
  tasks_.push_back(Task{done, std::move(t)});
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
