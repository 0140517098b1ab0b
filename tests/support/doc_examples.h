// Reading the examples out of the user documentation, so that a test runs them as
// they stand: fenced code blocks, and command lines as a POSIX shell splits them.
#pragma once

#include <string>
#include <vector>

#include "support/cli_runner.h"

namespace qvl::test {

struct TDocBlock {
  std::string Language;  // the word after the opening fence ("xml"), or ""
  std::vector<std::string> Lines;
  int FirstLine = 0;  // the line number of the first line inside the fence (1-based)
};

// The fenced blocks (```) of a Markdown text, in order.
std::vector<TDocBlock> FencedBlocks(const std::string& markdown);

// The words of a command line as a POSIX shell splits them: blanks separate
// words, '...' and "..." group (the quotes go). With stopAtGap, a run of two
// blanks ends the command: a description follows it.
std::vector<std::string> ShellWords(const std::string& line, bool stopAtGap = false);

// What every documented example must give: exit status 0, no fatal error, and no
// warning but the one that says a new destination folder is made. shown names the
// example in a failure.
void ExpectExampleRanCleanly(const TRunResult& r, const std::string& shown);

}  // namespace qvl::test
