#pragma once

// The stop mechanism: base::jthread, stop_token, stop_source, stop_callback, and
// base::condition_variable_any whose wait/wait_for/wait_until also take a stop token. They
// are the standard library's where it has them; libc++ before LLVM 18 (Xcode 15 and early
// Xcode 16) has none of them, and there the compact implementation below stands in with
// the same interface, so callers are written once against the standard's. The names keep
// the standard's spelling for that reason.
//
// HEARTHOLD_OWN_STOP forces our own implementation (its tests define it in their own
// translation unit).

#include <version>

#if defined(__cpp_lib_jthread) && !defined(HEARTHOLD_OWN_STOP)

#include <condition_variable>
#include <thread>

namespace hearthold::base {

using std::condition_variable_any;
using std::jthread;
using std::nostopstate;
using std::nostopstate_t;
using std::stop_callback;
using std::stop_source;
using std::stop_token;

}  // namespace hearthold::base

#else

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/stop.h"

namespace hearthold::base {

namespace own_stop {

struct nostopstate_t {
  explicit nostopstate_t() = default;
};
inline constexpr nostopstate_t nostopstate{};

// A registered callback: an intrusive list node whose run() calls the stored function.
struct CallbackNode {
  void (*run)(CallbackNode*) = nullptr;
  CallbackNode* prev = nullptr;
  CallbackNode* next = nullptr;
  bool linked = false;
  // Set while the callback runs, so a callback that destroys itself can say so.
  bool* destroyed = nullptr;
};

// The shared state of one stop_source and its copies, tokens and callbacks.
class State {
 public:
  bool requested() const { return requested_.load(std::memory_order_acquire); }
  bool possible() const {
    std::lock_guard lock(mu_);
    return requested_ || sources_ > 0;
  }
  void addSource() {
    std::lock_guard lock(mu_);
    ++sources_;
  }
  void dropSource() {
    std::lock_guard lock(mu_);
    --sources_;
  }

  // Runs the callbacks on the calling thread, one at a time, each outside the lock.
  bool request() {
    std::unique_lock lock(mu_);
    if (requested_.load(std::memory_order_relaxed)) return false;
    requested_.store(true, std::memory_order_release);
    requester_ = std::this_thread::get_id();
    while (head_ != nullptr) {
      CallbackNode* cb = head_;
      unlink(cb);
      running_ = cb;
      bool destroyed = false;
      cb->destroyed = &destroyed;
      lock.unlock();
      cb->run(cb);
      lock.lock();
      if (!destroyed) cb->destroyed = nullptr;
      running_ = nullptr;
      done_.notify_all();
    }
    return true;
  }

  // False when a stop was already requested: the caller then runs the callback itself.
  bool add(CallbackNode* cb) {
    std::lock_guard lock(mu_);
    if (requested_) return false;
    cb->next = head_;
    if (head_ != nullptr) head_->prev = cb;
    head_ = cb;
    cb->linked = true;
    return true;
  }

  // After remove() returns the callback is not running and never will: a callback running
  // on another thread is waited for (one running on this thread is destroying itself).
  void remove(CallbackNode* cb) {
    std::unique_lock lock(mu_);
    if (cb->linked) {
      unlink(cb);
      return;
    }
    if (running_ != cb) return;
    if (requester_ == std::this_thread::get_id()) {
      if (cb->destroyed != nullptr) *cb->destroyed = true;
      return;
    }
    done_.wait(lock, [&] { return running_ != cb; });
  }

 private:
  void unlink(CallbackNode* cb) {
    if (cb->prev != nullptr) cb->prev->next = cb->next;
    if (cb->next != nullptr) cb->next->prev = cb->prev;
    if (head_ == cb) head_ = cb->next;
    cb->prev = cb->next = nullptr;
    cb->linked = false;
  }

  mutable std::mutex mu_;
  std::condition_variable done_;
  std::atomic<bool> requested_{false};
  long sources_ = 0;
  CallbackNode* head_ = nullptr;
  CallbackNode* running_ = nullptr;
  std::thread::id requester_;
};

class stop_token {
 public:
  stop_token() noexcept = default;
  bool stop_requested() const noexcept { return state_ && state_->requested(); }
  bool stop_possible() const noexcept { return state_ && state_->possible(); }
  void swap(stop_token& other) noexcept { state_.swap(other.state_); }
  friend bool operator==(const stop_token& a, const stop_token& b) noexcept {
    return a.state_ == b.state_;
  }
  friend void swap(stop_token& a, stop_token& b) noexcept { a.swap(b); }

 private:
  friend class stop_source;
  template <class Callback>
  friend class stop_callback;
  explicit stop_token(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class stop_source {
 public:
  stop_source() : state_(std::make_shared<State>()) { state_->addSource(); }
  explicit stop_source(nostopstate_t) noexcept {}
  stop_source(const stop_source& other) noexcept : state_(other.state_) {
    if (state_) state_->addSource();
  }
  stop_source(stop_source&& other) noexcept = default;
  stop_source& operator=(const stop_source& other) noexcept {
    if (this != &other) stop_source(other).swap(*this);
    return *this;
  }
  stop_source& operator=(stop_source&& other) noexcept {
    stop_source(std::move(other)).swap(*this);
    return *this;
  }
  ~stop_source() {
    if (state_) state_->dropSource();
  }

  stop_token get_token() const noexcept { return stop_token(state_); }
  bool request_stop() noexcept { return state_ && state_->request(); }
  bool stop_requested() const noexcept { return state_ && state_->requested(); }
  bool stop_possible() const noexcept { return state_ != nullptr; }
  void swap(stop_source& other) noexcept { state_.swap(other.state_); }
  friend bool operator==(const stop_source& a, const stop_source& b) noexcept {
    return a.state_ == b.state_;
  }
  friend void swap(stop_source& a, stop_source& b) noexcept { a.swap(b); }

 private:
  std::shared_ptr<State> state_;
};

// Runs `callback` once when a stop is requested, or at once in the constructor when one
// already was; the destructor unregisters it and waits for a run on another thread.
template <class Callback>
class stop_callback {
 public:
  using callback_type = Callback;

  template <class C>
    requires std::is_constructible_v<Callback, C>
  explicit stop_callback(const stop_token& token, C&& cb) : node_(std::forward<C>(cb)) {
    attach(token.state_);
  }
  template <class C>
    requires std::is_constructible_v<Callback, C>
  explicit stop_callback(stop_token&& token, C&& cb) : node_(std::forward<C>(cb)) {
    attach(std::move(token.state_));
  }
  ~stop_callback() {
    if (state_) state_->remove(&node_);
  }
  stop_callback(const stop_callback&) = delete;
  stop_callback& operator=(const stop_callback&) = delete;

 private:
  struct Node : CallbackNode {
    template <class C>
    explicit Node(C&& cb) : fn(std::forward<C>(cb)) {
      run = [](CallbackNode* n) { std::invoke(std::move(static_cast<Node*>(n)->fn)); };
    }
    Callback fn;
  };

  void attach(std::shared_ptr<State> state) {
    if (!state) return;
    if (state->add(&node_)) {
      state_ = std::move(state);
    } else {
      std::invoke(std::move(node_.fn));
    }
  }

  Node node_;
  std::shared_ptr<State> state_;
};

template <class Callback>
stop_callback(stop_token, Callback) -> stop_callback<Callback>;

class jthread {
 public:
  using id = std::thread::id;
  using native_handle_type = std::thread::native_handle_type;

  jthread() noexcept : source_(nostopstate) {}
  // `f` gets the thread's stop token first when it takes one.
  template <class F, class... Args>
    requires(!std::is_same_v<std::remove_cvref_t<F>, jthread>)
  explicit jthread(F&& f, Args&&... args) : thread_(start(std::forward<F>(f), std::forward<Args>(args)...)) {}
  ~jthread() { stopAndJoin(); }
  jthread(const jthread&) = delete;
  jthread& operator=(const jthread&) = delete;
  jthread(jthread&& other) noexcept
      : source_(std::exchange(other.source_, stop_source(nostopstate))),
        thread_(std::move(other.thread_)) {}
  jthread& operator=(jthread&& other) noexcept {
    if (this != &other) {
      stopAndJoin();
      source_ = std::exchange(other.source_, stop_source(nostopstate));
      thread_ = std::move(other.thread_);
    }
    return *this;
  }

  bool joinable() const noexcept { return thread_.joinable(); }
  void join() { thread_.join(); }
  void detach() { thread_.detach(); }
  id get_id() const noexcept { return thread_.get_id(); }
  native_handle_type native_handle() { return thread_.native_handle(); }
  stop_source get_stop_source() noexcept { return source_; }
  stop_token get_stop_token() const noexcept { return source_.get_token(); }
  bool request_stop() noexcept { return source_.request_stop(); }
  void swap(jthread& other) noexcept {
    std::swap(source_, other.source_);
    std::swap(thread_, other.thread_);
  }

 private:
  template <class F, class... Args>
  std::thread start(F&& f, Args&&... args) {
    if constexpr (std::is_invocable_v<std::decay_t<F>, stop_token, std::decay_t<Args>...>) {
      return std::thread(std::forward<F>(f), source_.get_token(), std::forward<Args>(args)...);
    } else {
      return std::thread(std::forward<F>(f), std::forward<Args>(args)...);
    }
  }
  void stopAndJoin() {
    if (thread_.joinable()) {
      source_.request_stop();
      thread_.join();
    }
  }

  stop_source source_;
  std::thread thread_;
};

// std::condition_variable_any plus the waits a stop token interrupts. Like libc++'s, it
// waits on an internal mutex and condition variable; the stop callback notifies under that
// mutex, so a stop requested between the waiter's last check and its sleep still wakes it.
class condition_variable_any {
 public:
  condition_variable_any() : mu_(std::make_shared<std::mutex>()) {}
  condition_variable_any(const condition_variable_any&) = delete;
  condition_variable_any& operator=(const condition_variable_any&) = delete;

  void notify_one() noexcept {
    std::lock_guard lock(*mu_);
    cv_.notify_one();
  }
  void notify_all() noexcept {
    std::lock_guard lock(*mu_);
    cv_.notify_all();
  }

  template <class Lock>
  void wait(Lock& lock) {
    wait_until(lock, std::chrono::steady_clock::time_point::max());
  }
  template <class Lock, class Pred>
  void wait(Lock& lock, Pred pred) {
    while (!pred()) wait(lock);
  }
  template <class Lock, class Clock, class Duration>
  std::cv_status wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& t) {
    std::shared_ptr<std::mutex> mu = mu_;  // a woken waiter may outlive *this
    std::unique_lock inner(*mu);
    return sleep(lock, inner, t);
  }
  template <class Lock, class Clock, class Duration, class Pred>
  bool wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& t, Pred pred) {
    while (!pred()) {
      if (wait_until(lock, t) == std::cv_status::timeout) return pred();
    }
    return true;
  }
  template <class Lock, class Rep, class Period>
  std::cv_status wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& d) {
    return wait_until(lock, deadline(d));
  }
  template <class Lock, class Rep, class Period, class Pred>
  bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& d, Pred pred) {
    return wait_until(lock, deadline(d), std::move(pred));
  }

  // Interruptible waits: as the standard's, they return pred() once a stop is requested.
  template <class Lock, class Pred>
  bool wait(Lock& lock, stop_token stop, Pred pred) {
    return wait_until(lock, std::move(stop), std::chrono::steady_clock::time_point::max(),
                      std::move(pred));
  }
  template <class Lock, class Clock, class Duration, class Pred>
  bool wait_until(Lock& lock, stop_token stop, const std::chrono::time_point<Clock, Duration>& t,
                  Pred pred) {
    if (stop.stop_requested()) return pred();
    std::shared_ptr<std::mutex> mu = mu_;
    stop_callback wake(stop, [this] { notify_all(); });
    while (!pred()) {
      std::unique_lock inner(*mu);
      if (stop.stop_requested()) {
        inner.unlock();
        return pred();
      }
      if (sleep(lock, inner, t) == std::cv_status::timeout) return pred();
    }
    return true;
  }
  template <class Lock, class Rep, class Period, class Pred>
  bool wait_for(Lock& lock, stop_token stop, const std::chrono::duration<Rep, Period>& d,
                Pred pred) {
    return wait_until(lock, std::move(stop), deadline(d), std::move(pred));
  }

 private:
  // Sleeps with `inner` held on entry, `lock` released for the sleep and held again on
  // return (after `inner` is released, so the order of the two locks never inverts).
  template <class Lock, class Clock, class Duration>
  std::cv_status sleep(Lock& lock, std::unique_lock<std::mutex>& inner,
                       const std::chrono::time_point<Clock, Duration>& t) {
    lock.unlock();
    std::cv_status status = std::cv_status::no_timeout;
    if (t == std::chrono::time_point<Clock, Duration>::max()) {
      cv_.wait(inner);
    } else {
      status = cv_.wait_until(inner, t);
    }
    inner.unlock();
    lock.lock();
    return status;
  }
  // now + d on the steady clock, saturated instead of overflowing.
  template <class Rep, class Period>
  static std::chrono::steady_clock::time_point deadline(const std::chrono::duration<Rep, Period>& d) {
    using std::chrono::steady_clock;
    auto now = steady_clock::now();
    if (d <= d.zero()) return now;
    if (std::chrono::duration<double>(d) >=
        std::chrono::duration<double>(steady_clock::time_point::max() - now)) {
      return steady_clock::time_point::max();
    }
    return now + std::chrono::ceil<steady_clock::duration>(d);
  }

  std::shared_ptr<std::mutex> mu_;
  std::condition_variable cv_;
};

}  // namespace own_stop

using own_stop::condition_variable_any;
using own_stop::jthread;
using own_stop::nostopstate;
using own_stop::nostopstate_t;
using own_stop::stop_callback;
using own_stop::stop_source;
using own_stop::stop_token;

}  // namespace hearthold::base

#endif
