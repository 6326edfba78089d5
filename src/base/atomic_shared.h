#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace hearthold::base {

// A shared_ptr to an immutable value that one thread replaces while others read it (the
// web filter's matcher and upstream list): load() hands out the value current at that
// moment and keeps it alive for as long as the reader holds it. The standard library's
// atomic specialisation for shared_ptr is missing from libc++ (macOS), so this is the one
// swap type the project uses; the lock is held only for the pointer copy, and a replaced
// value is released outside it. Thread-safe.
template <class T>
class AtomicShared {
 public:
  AtomicShared() = default;
  explicit AtomicShared(std::shared_ptr<T> value) : value_(std::move(value)) {}
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void store(std::shared_ptr<T> value) {
    {
      std::lock_guard lock(mu_);
      value_.swap(value);
    }
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> value_;
};

}  // namespace hearthold::base
