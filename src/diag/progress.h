// Progress of long work (rebuilding an archive, compressing or unpacking many
// files, an undo), shown on standard error while it is a terminal: one line such
// as "Rebuilding zdata_01.big: 120.0 of 480.0 MiB" or "Compressing: 3 of 12",
// rewritten at most ten times a second and cleared when the work ends. Standard
// output and the log never see it; nothing at all is shown when standard error
// is a file or a pipe. Bytes are counted from the stream copies the work makes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace qvl {

class TProgress {
 public:
  // items: how many steps the work has (0: counted in bytes only); bytes: how
  // many bytes its stream copies move, about (0: bytes are not shown).
  TProgress(std::string what, std::uint64_t items, std::uint64_t bytes = 0);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Item();  // one more step done

  // Around a line written to standard output: when that is the same screen, the
  // progress line is cleared so that the line stands on its own, and drawn again
  // below it.
  static void BeforeConsoleLine();
  static void AfterConsoleLine();

 private:
  static void OnCopied(std::uint64_t bytes);
  void Draw(bool now);

  std::string what_;
  std::uint64_t items_, bytes_;
  std::atomic<std::uint64_t> doneItems_{0}, doneBytes_{0};
  std::int64_t lastDraw_ = -1;
  std::thread::id owner_;
  TProgress* outer_ = nullptr;
  bool shown_ = false;
};

}  // namespace qvl
