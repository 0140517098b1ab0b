// Compresses files on a second thread while the engine works through the same
// list in order, so that a run with many files to store compressed uses both
// cores. The engine still reads, reports and writes everything itself, in the
// same order as before; a result made ahead is used only when it was made from
// exactly the bytes the engine holds, so nothing but the time changes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvl {

class TCompressionAhead {
 public:
  // paths[k] names the file whose content job k is expected to compress ("" when
  // there is none to read ahead). No thread is started for fewer than two jobs or
  // on a single core.
  explicit TCompressionAhead(std::vector<std::string> paths);
  ~TCompressionAhead();
  TCompressionAhead(const TCompressionAhead&) = delete;
  TCompressionAhead& operator=(const TCompressionAhead&) = delete;

  // The compressed form of data, which is job k's input. Jobs are asked for in
  // increasing order; jobs that are skipped are dropped.
  std::vector<std::uint8_t> Compress(std::size_t k, const std::vector<std::uint8_t>& data);

 private:
  enum class TState { kWaiting, kRunning, kDone, kTaken };
  struct TJob {
    std::string Path;
    TState State = TState::kWaiting;
    std::vector<std::uint8_t> Input;
    std::vector<std::uint8_t> Output;  // empty: nothing made ahead
  };

  void Work();
  void Drop(TJob& job);  // frees a finished job's buffers (lock held)

  std::vector<TJob> jobs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;      // the next job the helper looks at
  std::size_t consumed_ = 0;  // jobs before this one are done with
  std::size_t buffered_ = 0;  // bytes held by finished jobs
  bool stop_ = false;
  std::thread helper_;
};

}  // namespace qvl
