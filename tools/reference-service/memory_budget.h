// SPDX-License-Identifier: MIT
#pragma once
// A bound on the bytes that requests hold at once: a request takes its share
// before it reads its body and gives it back when it is done; one that
// cannot get it in time is turned away. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ost::reference {

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t capacity) : capacity_(capacity) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // A share of the budget, given back when the share ends.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        if (budget_) budget_->giveBack(bytes_);
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
      }
      return *this;
    }
    ~Share() {
      if (budget_) budget_->giveBack(bytes_);
    }
    explicit operator bool() const { return budget_ != nullptr; }

   private:
    friend class MemoryBudget;
    Share(MemoryBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

  // `bytes` of the budget, waiting at most `wait` for them; an empty share
  // when they did not come free in time or exceed the whole budget.
  Share take(size_t bytes, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (bytes > capacity_) return {};
    if (!freed_.wait_for(lock, wait, [&] { return used_ + bytes <= capacity_; })) return {};
    used_ += bytes;
    return Share(this, bytes);
  }

 private:
  void giveBack(size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      used_ -= bytes;
    }
    freed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable freed_;
  size_t capacity_;
  size_t used_ = 0;
};

}  // namespace ost::reference
