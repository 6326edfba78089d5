#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace hearthold::base {

// A value that can only be reached while its lock is held:
//   auto s = state.lock(); s->count++;
template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  template <class Lock, class V>
  class Holder {
   public:
    Holder(std::shared_mutex& mu, V& v) : lock_(mu), v_(v) {}
    V* operator->() const { return &v_; }
    V& operator*() const { return v_; }

   private:
    Lock lock_;
    V& v_;
  };

  Holder<std::unique_lock<std::shared_mutex>, T> lock() { return {mu_, value_}; }
  Holder<std::shared_lock<std::shared_mutex>, const T> read() const { return {mu_, value_}; }

 private:
  mutable std::shared_mutex mu_;
  T value_;
};

}  // namespace hearthold::base
