// A list of jobs prepared ahead on worker threads and taken one by one, in list
// order, on the calling thread. The caller keeps doing everything that others
// can see (messages, writes) itself and in its own order; the workers only make
// results in memory. At most `window` jobs past the last one taken are started,
// and none while the finished results not yet taken weigh more than `budget`
// (the next job to be taken is always allowed), so memory stays bounded.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system.h"  // PrepareMemoryForWorkers

namespace qvl::platform {

template <typename R>
class TOrderedWork {
 public:
  using TPrepare = std::function<R(std::size_t)>;
  using TWeight = std::function<std::size_t(const R&)>;

  // Starts min(threads, count) workers when threads > 1, none otherwise; then no
  // job is ever prepared ahead and every Take gives nothing.
  TOrderedWork(std::size_t count, unsigned threads, TPrepare prepare, TWeight weight = nullptr,
               std::size_t window = 0, std::size_t budget = std::size_t{64} << 20)
      : slots_(count),
        prepare_(std::move(prepare)),
        weight_(std::move(weight)),
        window_(window != 0 ? window : 2 * std::max(threads, 1u)),
        budget_(budget) {
    if (threads <= 1) return;
    const std::size_t workers = std::min<std::size_t>(threads, count);
    if (workers > 0) PrepareMemoryForWorkers();
    for (std::size_t w = 0; w < workers; ++w) workers_.emplace_back([this] { Work(); });
  }

  ~TOrderedWork() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  TOrderedWork(const TOrderedWork&) = delete;
  TOrderedWork& operator=(const TOrderedWork&) = delete;

  // Job k's result when a worker has started it (waiting for it to finish), or
  // nothing when no worker got to it: the caller then does the work itself, and
  // no worker starts it any more. Jobs are taken in increasing order; jobs
  // passed over are dropped. An exception that prepare raised is raised here.
  std::optional<R> Take(std::size_t k) {
    std::optional<R> result;
    std::exception_ptr failure;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (std::size_t j = taken_; j < k && j < slots_.size(); ++j) Drop(slots_[j]);
      taken_ = std::max(taken_, k + 1);
      if (k < slots_.size()) {
        TSlot& slot = slots_[k];
        changed_.wait(lock, [&slot] { return slot.State != TState::kRunning; });
        if (slot.State == TState::kDone) {
          result = std::move(slot.Result);
          failure = slot.Failure;
          held_ -= slot.Weight;
        }
        slot.Result.reset();
        slot.Failure = nullptr;
        slot.State = TState::kTaken;
      }
    }
    changed_.notify_all();
    if (failure) std::rethrow_exception(failure);
    return result;
  }

 private:
  enum class TState { kWaiting, kRunning, kDone, kTaken };
  struct TSlot {
    TState State = TState::kWaiting;
    std::optional<R> Result;
    std::exception_ptr Failure;
    std::size_t Weight = 0;
  };

  void Drop(TSlot& slot) {  // lock held; a running job is dropped when it ends
    if (slot.State == TState::kDone) held_ -= slot.Weight;
    if (slot.State != TState::kRunning) {
      slot.Result.reset();
      slot.Failure = nullptr;
      slot.State = TState::kTaken;
    }
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] {
        next_ = std::max(next_, taken_);
        return stop_ || next_ >= slots_.size() ||
               (next_ < taken_ + window_ && (held_ < budget_ || next_ == taken_));
      });
      if (stop_ || next_ >= slots_.size()) return;
      const std::size_t k = next_++;
      if (slots_[k].State != TState::kWaiting) continue;
      slots_[k].State = TState::kRunning;
      lock.unlock();
      std::optional<R> result;
      std::exception_ptr failure;
      std::size_t weight = 0;
      try {
        result.emplace(prepare_(k));
        if (weight_) weight = weight_(*result);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      TSlot& slot = slots_[k];
      if (k + 1 < taken_) {
        // Passed over while it ran: nobody will take it.
        slot.State = TState::kTaken;
      } else {
        slot.Result = std::move(result);
        slot.Failure = failure;
        slot.Weight = weight;
        held_ += weight;
        slot.State = TState::kDone;
      }
      changed_.notify_all();
    }
  }

  std::vector<TSlot> slots_;
  TPrepare prepare_;
  TWeight weight_;
  const std::size_t window_;
  const std::size_t budget_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;   // the next job a worker looks at
  std::size_t taken_ = 0;  // jobs before this one are done with
  std::size_t held_ = 0;   // weight of finished results not taken yet
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace qvl::platform
