/*
 * Splits Markdown into fenced blocks, splits command lines into words with simple shell quoting,
 * and checks what a documented example's run printed. The three functions share no state, and each
 * works only on the text it is given.
 */
#include "support/doc_examples.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qvl::test {

std::vector<TDocBlock> FencedBlocks(const std::string& markdown) {
  std::vector<TDocBlock> blocks;
  std::istringstream in(markdown);
  std::string line;
  bool inBlock = false;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Strips a trailing carriage return, so CRLF files give the same lines and fences.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Any line starting with three backticks toggles the state. An opening fence keeps the rest of
    // its line as the language, and its block starts on the next line. A fence left open keeps
    // every line to the end of the text.
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
      if (inBlock) blocks.push_back({line.substr(3), {}, number + 1});
      continue;
    }
    if (inBlock) blocks.back().Lines.push_back(line);
  }
  return blocks;
}

std::vector<std::string> ShellWords(const std::string& line, bool stopAtGap) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      // With stopAtGap, two blanks in a row end the command: "copy a  makes b" gives {"copy",
      // "a"}.
      if (stopAtGap && i + 1 < line.size() && line[i + 1] == ' ') return words;
      continue;
    }
    inWord = true;
    // A quote runs to the same quote character, or to the end of the line when unclosed. Its text
    // joins the word it is in, so ab'c d' gives the one word "abc d".
    if (c == '\'' || c == '"') {
      std::size_t end = line.find(c, i + 1);
      if (end == std::string::npos) end = line.size();
      word += line.substr(i + 1, end - i - 1);
      i = end;
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

void ExpectExampleRanCleanly(const TRunResult& r, const std::string& shown) {
  EXPECT_EQ(r.Status, 0) << shown << "\n" << r.Stdout << r.Stderr;
  std::istringstream lines(r.Stdout);
  for (std::string line; std::getline(lines, line);) {
    // Only lines beginning with five blanks and WARNING count as warnings, and each must be the
    // one about creating a missing folder.
    if (line.rfind("     WARNING", 0) == 0) {
      EXPECT_NE(line.find("does not exist. Trying to create"), std::string::npos) << shown << "\n"
                                                                                  << r.Stdout;
    }
  }
  EXPECT_EQ(r.Stdout.find("     FATAL"), std::string::npos) << shown << "\n" << r.Stdout;
}

}  // namespace qvl::test
