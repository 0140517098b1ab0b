/*
 * Job k gets the result a worker made ahead only when that result is ready and was made from
 * exactly the bytes passed in. In every other case, and when no workers run, the data are
 * compressed on the calling thread. Workers start only for at least two paths and more than one
 * thread, and the destructor stops them before paths_ is destroyed.
 */
#include "fs/compression_ahead.h"

#include <utility>

namespace qvl {

TCompressionAhead::TCompressionAhead(std::vector<std::string> paths) : paths_(std::move(paths)) {
  const unsigned threads = platform::WorkerThreads();
  if (paths_.size() < 2 || threads <= 1) return;
  work_ = std::make_unique<platform::TOrderedWork<TCodedAhead>>(
      paths_.size(), threads,
      [this](std::size_t k) {
        return paths_[k].empty() ? TCodedAhead{} : CompressAhead(paths_[k]);
      },
      [](const TCodedAhead& made) { return made.Input.size() + made.Output.size(); });
}

// The workers stop before the paths they read go.
TCompressionAhead::~TCompressionAhead() { work_.reset(); }

std::vector<std::uint8_t> TCompressionAhead::Compress(std::size_t k,
                                                      const std::vector<std::uint8_t>& data) {
  if (work_) {
    std::optional<TCodedAhead> made = work_->Take(k);
    // Take hands the result over, so each job's result can be used once; a mismatch of bytes or a
    // result that is not ready falls back to compressing here.
    if (made && made->Ready && made->Input == data) return std::move(made->Output);
  }
  return qvl::Compress(data);
}

}  // namespace qvl
