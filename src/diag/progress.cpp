#include "diag/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/stream.h"
#include "platform/system.h"

namespace qvl {
namespace {

// The innermost work in progress (only it is shown), and the width of the line on
// the screen, to be blanked out.
std::atomic<TProgress*> current{nullptr};
std::size_t lineWidth = 0;

bool Watched() {
  static const bool terminal = platform::StderrIsTerminal();
  return terminal;
}

// Console lines go to the same screen.
bool Shared() {
  static const bool shared = Watched() && platform::StdoutIsTerminal();
  return shared;
}

void ClearLine() {
  if (lineWidth == 0) return;
  std::string blank(lineWidth + 2, ' ');
  blank.front() = blank.back() = '\r';
  platform::WriteStderr(blank);
  lineWidth = 0;
}

std::string MiB(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

TProgress::TProgress(std::string what, std::uint64_t items, std::uint64_t bytes)
    : what_(std::move(what)), items_(items), bytes_(bytes), owner_(std::this_thread::get_id()) {
  if (!Watched()) return;
  outer_ = current.exchange(this);
  if (outer_ == nullptr) platform::SetCopyObserver(&TProgress::OnCopied);
}

TProgress::~TProgress() {
  if (!Watched()) return;
  current.store(outer_);
  if (outer_ == nullptr) platform::SetCopyObserver(nullptr);
  if (shown_) ClearLine();
}

void TProgress::Item() {
  if (!Watched()) return;
  ++doneItems_;
  Draw(doneItems_ == items_);
}

void TProgress::BeforeConsoleLine() {
  if (Shared()) ClearLine();
}

void TProgress::AfterConsoleLine() {
  if (!Shared()) return;
  if (TProgress* progress = current.load(); progress != nullptr && progress->shown_)
    progress->Draw(true);
}

void TProgress::OnCopied(std::uint64_t bytes) {
  TProgress* progress = current.load();
  if (progress == nullptr || progress->bytes_ == 0) return;
  progress->doneBytes_ += bytes;
  // Workers copy too; only the thread that owns the work draws.
  if (std::this_thread::get_id() == progress->owner_) progress->Draw(false);
}

void TProgress::Draw(bool now) {
  if (current.load() != this) return;
  const std::int64_t time = platform::MonotonicMs();
  if (!now && lastDraw_ >= 0 && time - lastDraw_ < 100) return;
  lastDraw_ = time;
  std::string line = what_ + ":";
  // Appended piece by piece: GCC 12 at -O3 takes "text" + std::string for an
  // overlapping copy (-Wrestrict).
  if (items_ > 0) {
    line += ' ';
    line += std::to_string(std::min<std::uint64_t>(doneItems_, items_));
    line += " of ";
    line += std::to_string(items_);
  }
  const std::uint64_t done = doneBytes_;
  if (bytes_ > 0 || done > 0) line += items_ > 0 ? ", " : " ";
  if (bytes_ > 0) {
    line += MiB(std::min(done, bytes_));
    line += " of ";
    line += MiB(bytes_);
    line += " MiB";
  } else if (done > 0) {
    line += MiB(done);
    line += " MiB";
  }
  const std::size_t width = line.size();
  if (width < lineWidth) line += std::string(lineWidth - width, ' ');
  platform::WriteStderr("\r" + line);
  lineWidth = std::max(lineWidth, width);
  shown_ = true;
}

}  // namespace qvl
