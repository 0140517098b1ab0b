#include "fs/compression_ahead.h"

#include <algorithm>
#include <exception>

#include "formats/refpack.h"
#include "platform/stream.h"

namespace qvl {
namespace {

// How far the helper may run ahead of the engine.
constexpr std::size_t kMaxJobsAhead = 8;
constexpr std::size_t kMaxBytesAhead = std::size_t{64} << 20;

}  // namespace

TCompressionAhead::TCompressionAhead(std::vector<std::string> paths) {
  jobs_.resize(paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) jobs_[k].Path = std::move(paths[k]);
  if (jobs_.size() >= 2 && std::thread::hardware_concurrency() > 1)
    helper_ = std::thread([this] { Work(); });
}

TCompressionAhead::~TCompressionAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (helper_.joinable()) helper_.join();
}

void TCompressionAhead::Drop(TJob& job) {
  buffered_ -= job.Input.size() + job.Output.size();
  job.Input = {};
  job.Output = {};
}

void TCompressionAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      next_ = std::max(next_, consumed_);
      return stop_ || next_ >= jobs_.size() ||
             (next_ < consumed_ + kMaxJobsAhead && buffered_ < kMaxBytesAhead);
    });
    if (stop_ || next_ >= jobs_.size()) return;
    TJob& job = jobs_[next_++];
    if (job.State != TState::kWaiting || job.Path.empty()) continue;
    job.State = TState::kRunning;
    const std::string path = job.Path;
    lock.unlock();
    std::vector<std::uint8_t> input, output;
    try {
      platform::TFileStream file(path, platform::TOpenMode::kRead);
      input = file.ReadAll();
      // The engine stores such data as they are: nothing to make.
      if (!IsCompressedBuffer(input.data(), input.size()) && input.size() <= kMaxCompressInput)
        output = qvl::Compress(input);
    } catch (const std::exception&) {
      output.clear();  // the engine compresses, and meets any error, itself
    }
    lock.lock();
    job.Input = std::move(input);
    job.Output = std::move(output);
    buffered_ += job.Input.size() + job.Output.size();
    job.State = TState::kDone;
    changed_.notify_all();
  }
}

std::vector<std::uint8_t> TCompressionAhead::Compress(std::size_t k,
                                                      const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> input, output;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (std::size_t j = consumed_; j < k && j < jobs_.size(); ++j)
      if (jobs_[j].State == TState::kDone) {
        Drop(jobs_[j]);
        jobs_[j].State = TState::kTaken;
      }
    consumed_ = std::max(consumed_, k + 1);
    if (k < jobs_.size()) {
      TJob& job = jobs_[k];
      if (job.State == TState::kWaiting) job.State = TState::kTaken;
      changed_.wait(lock, [&job] { return job.State != TState::kRunning; });
      if (job.State == TState::kDone) {
        buffered_ -= job.Input.size() + job.Output.size();
        input = std::move(job.Input);
        output = std::move(job.Output);
        job.State = TState::kTaken;
      }
    }
  }
  changed_.notify_all();
  if (!output.empty() && input == data) return output;
  return qvl::Compress(data);
}

}  // namespace qvl
