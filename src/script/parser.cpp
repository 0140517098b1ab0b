// scnparser: loading scripts, the line runner and its control signals, paths.
#include "script/parser.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/side_files.h"
#include "platform/stream.h"
#include "platform/text_encoding.h"
#include "script/text.h"

namespace qvl {
namespace {

// A script file's bytes as text. Windows Notepad saves "Unicode" as UTF-16 with
// a byte-order mark; such a file is turned into the program's 8-bit text.
struct TScriptText {
  TStringList Lines;
  bool Unmarked = false;  // UTF-16 without a byte-order mark: not read
  bool Lost = false;      // characters without an 8-bit form became "?"
};

// UTF-16 without a mark shows as NUL bytes in every other position (ASCII text
// has its high bytes zero); other text holds no NUL at all.
bool LooksLikeUnmarkedUtf16(std::string_view text) {
  const std::size_t pairs = std::min<std::size_t>(text.size(), 4096) / 2;
  std::size_t nul[2] = {0, 0};
  for (std::size_t i = 0; i < pairs * 2; ++i)
    if (text[i] == '\0') ++nul[i % 2];
  return pairs > 0 &&
         ((nul[0] == 0 && nul[1] * 4 >= pairs) || (nul[1] == 0 && nul[0] * 4 >= pairs));
}

TScriptText LoadLines(const std::string& fileName) {
  platform::TFileStream stream(platform::ToDiskPath(fileName), platform::TOpenMode::kRead,
                               platform::TShareMode::kDenyWrite);
  // Read to the end whatever size the system reports: a pipe reports none. Scripts
  // are small and an include reads one each time it runs: a buffer of 16 KiB, not
  // the megabyte of a file copy, which had to be cleared for every include.
  std::string text;
  std::vector<char> buffer(std::size_t{16} << 10);
  while (const std::size_t n = stream.Read(buffer.data(), buffer.size()))
    text.append(buffer.data(), n);
  TScriptText script;
  std::string_view view(text);
  if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
    platform::TNarrowText narrow = platform::Utf16ToNarrow(view.substr(2), view[0] == '\xFE');
    text = std::move(narrow.Text);
    view = text;
    script.Lost = narrow.Lost;
  } else if (LooksLikeUnmarkedUtf16(view)) {
    script.Unmarked = true;
    return script;
  }
  // A UTF-8 byte-order mark, which many Windows editors write, is not part of the first line.
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  script.Lines = SplitLines(view);
  return script;
}

// True when ExecuteLine would run the line as the else command.
bool IsElseLine(std::string_view line) {
  const std::string_view trimmed = TrimView(line);
  if (trimmed.size() < 3 || trimmed[0] == ';') return false;
  if (trimmed == "else") return true;
  const auto blank = trimmed.find(' ');
  if (blank == std::string_view::npos) return false;
  std::string_view command = trimmed.substr(0, blank);
  if (const auto bar = command.find('|'); bar != std::string_view::npos)
    command = TrimView(command.substr(0, bar));
  return command == "else";
}

// Scans from line k for the end of a skipped block: the first line holding
// "endif" while depth is 0 or less, or (when stopAtElse) an else command at
// depth 0. Every line holding "if " opens a block, every "endif" closes one.
// Returns the number of lines when there is no such line.
std::size_t FindBlockEnd(const TStringList& lines, std::size_t k, int depth, bool stopAtElse) {
  for (; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    const bool closes = line.find("endif") != std::string::npos;
    if (closes && depth <= 0) return k;
    if (stopAtElse && depth == 0 && IsElseLine(line)) return k;
    if (line.find("if ") != std::string::npos) ++depth;
    if (closes) --depth;
  }
  return lines.size();
}

}  // namespace

void scnparser::Report(TEventKind kind, const std::string& text) const {
  qvl::Report(Eventer, this, kind, text);
}

bool scnparser::RunScriptFile(const std::string& fileName) {
  if (!platform::FileExists(fileName)) {
    if (fileName != platform::kTempScriptName) Report(ekWarning, "File not found: " + fileName);
    return false;
  }
  Report(ekStage, "Loading " + fileName);
  std::optional<TStringList> lines = LoadScriptFile(fileName);
  if (!lines) return true;
  Lines = std::move(*lines);
  RunLines(Lines, fileName);
  if (Tasks.empty() && fileName != platform::kTempScriptName)
    Report(ekDetail, "Script done: " + fileName);
  return true;
}

std::optional<TStringList> scnparser::LoadScriptFile(const std::string& fileName) {
  TScriptText script = LoadLines(fileName);
  if (script.Unmarked) {
    Report(ekFatal, fileName +
                        " is UTF-16 text without a byte-order mark; nothing of the script was run. "
                        "Save it as ANSI or UTF-8, or as Unicode with its byte-order mark");
    LoadFailed = true;
    return std::nullopt;
  }
  if (script.Lost)
    Report(ekWarning, fileName +
                          ": characters of this UTF-16 text that the ANSI code page cannot hold "
                          "became \"?\"");
  return std::move(script.Lines);
}

void scnparser::RunScript(TStringList& lines) { RunLines(lines, std::string()); }

void scnparser::RunLines(TStringList& lines, const std::string& topPath) {
  // Which file each line came from, for the include guard.
  std::vector<std::size_t> originOf(lines.size(), 0);
  origins_.assign(1, TOrigin{topPath, kNoOrigin});
  // First line index of each trimmed line text, built on the first goto and
  // dropped when an include changes the list.
  std::unordered_map<std::string_view, std::size_t> labels;
  bool labelsValid = false;

  // Blocks that are running: a true if's block, or the else part of a false one.
  // An else met while none is open has no if to belong to.
  std::size_t openBlocks = 0;

  std::size_t executed = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (LineLimit != 0 && ++executed > LineLimit) {
      Report(ekWarning, "Script stopped after " + std::to_string(LineLimit) + " lines");
      break;
    }
    currentOrigin_ = originOf[i];
    platform::StopIfInterrupted();  // lines that copy or delete folders act at once
    std::optional<TSignal> signal;
    try {
      signal = ExecuteLine(lines[i]);
    } catch (const EExpansionTooLong& e) {
      // A loop that grows a variable without end: nothing it planned may run.
      Report(ekFatal, std::string(e.what()) + " in line \"" + Trim(lines[i]).substr(0, 80) +
                          "\": the script stops");
      ScriptRanAway = true;
      break;
    }
    // A running line holding "endif" closes a block, as it does when lines are skipped.
    if (!signal && openBlocks > 0 && lines[i].find("endif") != std::string::npos) --openBlocks;
    if (!signal) continue;
    const TSignalKeyword keyword = signal->Keyword;
    if (keyword == TSignalKeyword::kGoto) {
      if (!labelsValid) {
        labels.clear();
        for (std::size_t k = 0; k < lines.size(); ++k) labels.emplace(TrimView(lines[k]), k);
        labelsValid = true;
      }
      const auto found = labels.find(signal->Argument);
      if (found == labels.end()) {
        Report(ekWarning, "Label missing: " + signal->Argument);
      } else {
        i = found->second;
      }
    } else if (keyword == TSignalKeyword::kInclude) {
      std::optional<TStringList> loaded = LoadScriptFile(signal->Argument);
      if (!loaded) break;  // the rest of the script may rely on what it could not read
      TStringList& included = *loaded;
      origins_.push_back(TOrigin{signal->Argument, originOf[i]});
      originOf.insert(originOf.begin() + static_cast<std::ptrdiff_t>(i + 1), included.size(),
                      origins_.size() - 1);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i + 1),
                   std::make_move_iterator(included.begin()),
                   std::make_move_iterator(included.end()));
      labelsValid = false;
      labels.clear();
    } else if (keyword == TSignalKeyword::kIf) {
      if (signal->Argument == "false") {
        i = FindBlockEnd(lines, i, -1, true);
        // Stopped at an else: its part runs, up to the endif.
        if (i < lines.size() && IsElseLine(lines[i])) ++openBlocks;
      } else {
        ++openBlocks;
      }
    } else if (keyword == TSignalKeyword::kElse) {
      // Reached after a true block: the lines up to the matching endif are skipped.
      const std::size_t end = FindBlockEnd(lines, i + 1, 0, false);
      if (openBlocks == 0 && end == lines.size()) {
        // No if is open and no endif follows: skipping would silently drop the
        // rest of the script. (An else with an endif ahead, reached by a goto into
        // a block, still skips to it.)
        Report(ekWarning, "else without an open if: ignored");
      } else {
        i = end;
        if (openBlocks > 0) --openBlocks;
      }
    } else if (keyword == TSignalKeyword::kBreak) {
      i = lines.size();
    }
  }
  currentOrigin_ = kNoOrigin;
  origins_.clear();
}

TGame scnparser::GetGame() const {
  for (const TGame& game : Games)
    if (game.CodeName == GameType) return game;
  return TGame{};
}

std::string NormalizePath(const std::string& path, bool asDirectory) {
  if (path.empty()) return std::string();
  const std::string disk = platform::ToDiskPath(path);
  const bool writtenAsDirectory = disk.back() == platform::kPathDelim;
  const std::string full = platform::ExpandFileName(disk);
  if (asDirectory || writtenAsDirectory || platform::DirectoryExists(full))
    return platform::IncludeTrailingDelimiter(full);
  return full;
}

}  // namespace qvl
