// A value behind a mutex that becomes unusable once an operation fails abnormally (throws)
// while holding it: later operations see a broken lock instead of a half-changed value.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace kv {

template <class T>
class Guarded {
 public:
  class Access {
   public:
    Access(Guarded& g, std::unique_lock<std::mutex> lock)
        : g_(&g), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Access(Access&& o) noexcept
        : g_(std::exchange(o.g_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (g_ && std::uncaught_exceptions() > exceptions_) g_->broken_ = true;
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Nothing when the lock is broken (it is released again at once).
  std::optional<Access> lock() {
    std::unique_lock<std::mutex> l(mu_);
    if (broken_) return std::nullopt;
    return Access(*this, std::move(l));
  }

 private:
  std::mutex mu_;
  bool broken_ = false;
  T value_{};
};

}  // namespace kv
