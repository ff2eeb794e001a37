#pragma once

// A mutex around a value that remembers failure: when an operation throws
// while holding the lock, the value may be half-updated, so the lock is
// marked poisoned for good and later holders get no access to the value.
// They report their own fixed text ("... lock poisoned") or skip their
// update, whichever their caller needs.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace sonavel {

enum class LockStatus {
  kAcquired,  // the guard holds the lock and gives access to the value
  kPoisoned,  // an earlier holder failed; the value is not reachable
  kBusy,      // try_lock only: someone else holds the lock right now
};

template <typename T>
class PoisonableLock;

// Move-only access to a locked value. Leaving the guard's scope by an
// exception poisons the lock.
template <typename T>
class LockGuard {
 public:
  LockGuard(LockGuard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)),
        lock_(std::move(other.lock_)),
        status_(other.status_),
        exceptions_at_entry_(other.exceptions_at_entry_) {}
  LockGuard& operator=(LockGuard&&) = delete;
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

  ~LockGuard() {
    if (owner_ != nullptr && lock_.owns_lock() &&
        std::uncaught_exceptions() > exceptions_at_entry_) {
      owner_->poisoned_.store(true, std::memory_order_release);
    }
  }

  LockStatus status() const { return status_; }
  bool acquired() const { return status_ == LockStatus::kAcquired; }
  bool poisoned() const { return status_ == LockStatus::kPoisoned; }
  explicit operator bool() const { return acquired(); }

  // Only valid when acquired().
  T& operator*() const { return owner_->value_; }
  T* operator->() const { return &owner_->value_; }

 private:
  friend class PoisonableLock<T>;
  LockGuard(PoisonableLock<T>* owner, std::unique_lock<std::mutex> lock, LockStatus status)
      : owner_(owner),
        lock_(std::move(lock)),
        status_(status),
        exceptions_at_entry_(std::uncaught_exceptions()) {}

  PoisonableLock<T>* owner_;
  std::unique_lock<std::mutex> lock_;
  LockStatus status_;
  int exceptions_at_entry_;
};

template <typename T>
class PoisonableLock {
 public:
  template <typename... Args>
  explicit PoisonableLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  // Waits for the lock. The result is acquired or poisoned.
  LockGuard<T> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    return guarded(std::move(held));
  }

  // Never waits. The result is acquired, poisoned or busy.
  LockGuard<T> try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) {
      return LockGuard<T>(this, std::unique_lock<std::mutex>(), LockStatus::kBusy);
    }
    return guarded(std::move(held));
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Runs fn(value) under the lock; returns false (and does not run fn) when
  // poisoned. An exception from fn poisons the lock and propagates.
  template <typename Fn>
  bool with(Fn&& fn) {
    auto guard = lock();
    if (!guard) {
      return false;
    }
    std::forward<Fn>(fn)(*guard);
    return true;
  }

 private:
  friend class LockGuard<T>;

  LockGuard<T> guarded(std::unique_lock<std::mutex> held) {
    if (poisoned_.load(std::memory_order_acquire)) {
      held.unlock();
      return LockGuard<T>(this, std::move(held), LockStatus::kPoisoned);
    }
    return LockGuard<T>(this, std::move(held), LockStatus::kAcquired);
  }

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace sonavel
