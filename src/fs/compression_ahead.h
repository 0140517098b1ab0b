// Compresses files on worker threads while the engine works through the same
// list in order, so that a run with many files to store compressed uses every
// processor (platform::WorkerThreads). The engine still reads, reports and writes
// everything itself, in the same order as before; a result made ahead is used
// only when it was made from exactly the bytes the engine holds, so nothing but
// the time changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/refpack.h"
#include "platform/ordered_work.h"

namespace qvl {

class TCompressionAhead {
 public:
  // paths[k] names the file whose content job k is expected to compress ("" when
  // there is none to read ahead). No thread is started for fewer than two jobs or
  // with one thread.
  explicit TCompressionAhead(std::vector<std::string> paths);
  ~TCompressionAhead();
  TCompressionAhead(const TCompressionAhead&) = delete;
  TCompressionAhead& operator=(const TCompressionAhead&) = delete;

  // The compressed form of data, which is job k's input. Jobs are asked for in
  // increasing order; jobs that are skipped are dropped.
  std::vector<std::uint8_t> Compress(std::size_t k, const std::vector<std::uint8_t>& data);

 private:
  std::vector<std::string> paths_;
  std::unique_ptr<platform::TOrderedWork<TCodedAhead>> work_;
};

}  // namespace qvl
