// Files removed on threads of their own while the caller goes on. Freeing a
// file's blocks can keep the call waiting for the disk (a volume mounted with
// online discard waits milliseconds for each file); a run that replaces many
// files hands the old contents here under a second name instead of freeing
// them in its rename.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvl::platform {

class TRemovalBehind {
 public:
  explicit TRemovalBehind(unsigned threads);
  // Waits until every file given is removed.
  ~TRemovalBehind();
  TRemovalBehind(const TRemovalBehind&) = delete;
  TRemovalBehind& operator=(const TRemovalBehind&) = delete;

  // Removes the file (DeleteFile; a file that cannot be removed stays).
  void Remove(std::string path);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qvl::platform
