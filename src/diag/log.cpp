/*
 * Keeps one process-wide log state and sends every reported line to standard output and, while a
 * log file is open, to that file as well. OpenLog or OpenConsoleOnly starts a run. ReportEvent and
 * LogLine then write lines and count events, and CloseLog writes the statistics block and releases
 * the file. Each console write is wrapped by TProgress, so a progress line on the same screen is
 * cleared and redrawn around it. A failed file write is swallowed so the run goes on.
 */
#include "diag/log.h"

#include <cstdio>
#include <memory>

#include "diag/progress.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "platform/system.h"

namespace qvl {
namespace {

struct TLogState {
  std::unique_ptr<platform::TFileStream> LogStream;
  bool LogAtEnd = false;  // the stream's position is the end of the log
  std::string FileName;
  std::string FileKey;  // the log's identity (platform::FileKey)
  bool OutputEnabled = true;
  // Indexed by TEventKind. The nine slots cover ekStage through ekOutputOff.
  std::array<std::int32_t, 9> EventCounts{};
  std::int64_t StartTime = 0;
  bool ConsoleOnly = false;      // a dry run: no log file, the statistics still shown
  std::int64_t DryRunBytes = 0;  // what the plan's lines say would be written
};

// A function-local static, so it is created on first use and shared by every function here.
TLogState& State() {
  static TLogState state;
  return state;
}

const char* const kDedication[3] = {
    "Made for the modders who keep these games alive.",
    "Back up your archives; Quarvel tries hard, but backups never fail.",
    "Enjoy the match!",
};

}  // namespace

void OpenLog() {
  auto& s = State();
  s.LogStream.reset();
  s.FileName.clear();
  std::string name;
  s.LogStream = platform::CreateUnsharedFile(
      [](int n) { return "quarvel" + std::to_string(n) + ".log"; }, name);
  // False so the first LogLine seeks to the file's size before writing.
  s.LogAtEnd = false;
  s.FileName = name;
  // The identity that IsRunLog compares against, so another spelling of the same file is still
  // recognised.
  s.FileKey = platform::FileKey(name);
  s.StartTime = platform::MonotonicMs();
}

void OpenConsoleOnly() {
  auto& s = State();
  s.LogStream.reset();
  s.FileName.clear();
  s.ConsoleOnly = true;
  s.DryRunBytes = 0;
  s.StartTime = platform::MonotonicMs();
}

// The bytes are counted even while output is off and the line itself is dropped.
void DryRunLine(const std::string& text, std::int64_t bytesWritten) {
  State().DryRunBytes += bytesWritten;
  LogLine("Dry run: " + text);
}

std::int64_t DryRunBytes() { return State().DryRunBytes; }

void LogLine(const std::string& text) {
  auto& s = State();
  // While output is off, nothing reaches the console or the file.
  if (!s.OutputEnabled) return;
  TProgress::BeforeConsoleLine();
  platform::WriteStdoutLine(text);
  TProgress::AfterConsoleLine();
  if (s.LogStream) {
    try {
      const std::string line = text + "\r\n";
      // After a failed write the end is looked up again.
      if (!s.LogAtEnd) s.LogStream->Seek(s.LogStream->Size());
      // Cleared before the write, so a Write that throws leaves it false.
      s.LogAtEnd = false;
      s.LogStream->Write(line.data(), line.size());
      s.LogAtEnd = true;
    } catch (...) {
      // A full disk must not stop the run; the console still has the line.
    }
  }
}

void ReportEvent(const void*, TEventKind kind, const std::string& text) {
  auto& s = State();
  // Switched off before the line is written. Neither the ekOutputOff text nor its count appears.
  if (kind == ekOutputOff) s.OutputEnabled = false;
  std::string line;
  switch (kind) {
    case ekStep:
      line = "  " + text;
      break;
    case ekDetail:
      line = "     (" + text + ")";
      break;
    case ekWarning:
      line = "     WARNING " + text;
      break;
    case ekFatal:
      line = "     FATAL " + text;
      break;
    default:
      line = text;
      break;
  }
  if (kind != ekOutputOff) LogLine(line);
  // Switched on only after the line, so an ekOutputOn that follows ekOutputOff prints nothing but
  // is still counted.
  if (kind == ekOutputOn) s.OutputEnabled = true;
  // Kinds past ekOutputOff would fall outside the nine counters and are not counted.
  if (s.OutputEnabled && kind <= ekOutputOff) ++s.EventCounts[kind];
}

void CloseLog() {
  auto& s = State();
  // With neither a file nor a dry run open, for example after CloseLogQuietly, no statistics are
  // written.
  if (!s.LogStream && !s.ConsoleOnly) return;
  s.ConsoleOnly = false;
  // Milliseconds since the run was opened. For example, 1234 ms gives "1.23" after %.2f.
  const double seconds = static_cast<double>(platform::MonotonicMs() - s.StartTime) / 1000.0;
  char time[64];
  std::snprintf(time, sizeof time, "%.2f", seconds);
  // The '.' from snprintf is replaced by the platform's decimal separator.
  for (char* p = time; *p; ++p)
    if (*p == '.') *p = platform::DecimalSeparator();
  const auto now = platform::Now();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%02d%c%02d%c%04d %02d%c%02d]", now.day,
                platform::DateSeparator(), now.month, platform::DateSeparator(), now.year, now.hour,
                platform::TimeSeparator(), now.minute);
  LogLine("");
  LogLine("Statisics ");
  LogLine("WARNINGS: " + std::to_string(s.EventCounts[ekWarning]));
  LogLine("FATAL ERRORS: " + std::to_string(s.EventCounts[ekFatal]));
  LogLine(std::string("EXECUTION TIME: ") + time + " sec");
  LogLine(stamp);
  LogLine("");
  for (const char* line : kDedication) LogLine(line);
  // Released only after the dedication, so those lines also reach the file.
  s.LogStream.reset();
}

// Clears ConsoleOnly, so a later CloseLog does nothing.
void CloseLogQuietly() {
  State().LogStream.reset();
  State().ConsoleOnly = false;
}

bool OutputEnabled() { return State().OutputEnabled; }

std::int32_t EventCount(TEventKind kind) {
  return kind <= ekOutputOff ? State().EventCounts[kind] : 0;
}

// FileName survives CloseLog, so the open stream decides whether a name is returned.
std::string LogFileName() { return State().LogStream ? State().FileName : std::string(); }

bool IsRunLog(const std::string& path) {
  const auto& s = State();
  // False when no log is open or its identity could not be taken.
  return s.LogStream && !s.FileKey.empty() && platform::FileKey(path) == s.FileKey;
}

// StartTime and LogAtEnd are left as they are; OpenLog and OpenConsoleOnly set them again.
void ResetLogState() {
  auto& s = State();
  s.LogStream.reset();
  s.FileName.clear();
  s.FileKey.clear();
  s.OutputEnabled = true;
  s.EventCounts = {};
  s.ConsoleOnly = false;
  s.DryRunBytes = 0;
}

}  // namespace qvl
