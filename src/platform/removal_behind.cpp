/*
 * Remove queues a path under one mutex and wakes one thread; the threads take paths first come,
 * first served, and the destructor stops and joins them, then deletes anything still queued
 * itself, as with zero threads.
 */
#include "platform/removal_behind.h"

#include <utility>

#include "platform/files.h"

namespace qvl::platform {

TRemovalBehind::TRemovalBehind(unsigned threads) {
  for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
}

TRemovalBehind::~TRemovalBehind() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  for (const std::string& path : waiting_) DeleteFile(path);  // with no thread to take them
}

void TRemovalBehind::Remove(std::string path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(path));
  }
  changed_.notify_one();
}

void TRemovalBehind::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopped, and nothing left
    const std::string path = std::move(waiting_.front());
    waiting_.pop_front();
    // Unlocked while deleting, so a slow disk holds up neither the other threads nor Remove.
    lock.unlock();
    DeleteFile(path);
    lock.lock();
  }
}

}  // namespace qvl::platform
