// Writes a troff man page (section 1) from the Markdown user documentation, at
// build time: md_to_man <output> <name> <one-line description> <doc.md>...
// It knows the Markdown the docs use: headings, paragraphs, "-" and "1." lists,
// fenced code, tables, `code`, **bold**, *emphasis* and [links](...).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Characters troff would read as its own; characters beyond ASCII as troff's
// named Unicode characters, so that the page is plain ASCII.
std::string Escape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\e\\:";  // a registry path may break after any of its backslashes
    } else if (c == '-') {
      out += "\\-";
    } else if (c >= 0xC0) {
      const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      unsigned code = c & (0x7F >> n);
      for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      i += n - 1;
      char name[16];
      std::snprintf(name, sizeof name, "\\[u%04X]", code);
      out += code == 0xA0 ? std::string("\\ ") : std::string(name);  // a no-break space
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Inline Markdown to troff fonts.
std::string Inline(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '`') {
      const auto end = text.find('`', i + 1);
      if (end != std::string::npos) {
        out += "\\fB" + Escape(text.substr(i + 1, end - i - 1)) + "\\fR";
        i = end;
        continue;
      }
    }
    if (c == '*' && i + 1 < text.size() && text[i + 1] == '*') {
      const auto end = text.find("**", i + 2);
      if (end != std::string::npos) {
        out += "\\fB" + Inline(text.substr(i + 2, end - i - 2)) + "\\fR";
        i = end + 1;
        continue;
      }
    }
    if (c == '*' && i + 1 < text.size() && text[i + 1] != ' ') {
      const auto end = text.find('*', i + 1);
      if (end != std::string::npos) {
        out += "\\fI" + Inline(text.substr(i + 1, end - i - 1)) + "\\fR";
        i = end;
        continue;
      }
    }
    if (c == '[') {
      const auto close = text.find("](", i);
      const auto end = close == std::string::npos ? close : text.find(')', close);
      if (end != std::string::npos) {
        out += Inline(text.substr(i + 1, close - i - 1));
        i = end;
        continue;
      }
    }
    // A character beyond ASCII is escaped whole.
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out += Escape(text.substr(i, n));
    i += n - 1;
  }
  return out;
}

// A text line must not start with a control character.
std::string Line(const std::string& troff) {
  if (!troff.empty() && (troff[0] == '.' || troff[0] == '\'')) return "\\&" + troff;
  return troff;
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  bool code = false;
  for (std::size_t i = 1; i < row.size(); ++i) {
    const char c = row[i];
    if (c == '`') code = !code;
    if (c == '|' && !code) {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  return cells;
}

void Convert(std::istream& in, std::ostream& out) {
  std::string line;
  bool inCode = false;
  std::vector<std::string> table;
  // A paragraph or list item as a whole: Markdown wraps lines inside code spans,
  // which must be paired across the line breaks.
  std::string block, blockStart;
  const auto flushBlock = [&] {
    if (!blockStart.empty()) out << blockStart;
    if (!block.empty()) out << Line(Inline(block)) << "\n";
    block.clear();
    blockStart.clear();
  };
  const auto flushTable = [&] {
    // The first row names the columns; each other row becomes a tagged paragraph.
    for (std::size_t r = 2; r < table.size(); ++r) {
      const auto cells = Cells(table[r]);
      if (cells.empty()) continue;
      out << ".TP\n" << Line(Inline(cells[0].empty() ? "\xc2\xa0" : cells[0])) << "\n";
      std::string rest;
      for (std::size_t c = 1; c < cells.size(); ++c) {
        if (cells[c].empty()) continue;
        if (!rest.empty()) rest += " \\(em ";
        rest += Inline(cells[c]);
      }
      out << Line(rest) << "\n";
    }
    if (!table.empty()) out << ".PP\n";
    table.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    const bool listItem =
        t.rfind("- ", 0) == 0 ||
        (t.size() > 2 && t[0] >= '0' && t[0] <= '9' && t.find(". ") != std::string::npos &&
         t.find_first_not_of("0123456789") == t.find(". "));
    if (!inCode && !t.empty() && t[0] != '#' && t[0] != '|' && t.rfind("```", 0) != 0 &&
        !listItem && !block.empty()) {
      block += " " + t;  // the paragraph or item goes on
      continue;
    }
    flushBlock();
    if (t.rfind("```", 0) == 0) {
      out << (inCode ? ".fi\n.RE\n.PP\n" : ".PP\n.RS 4\n.nf\n");
      inCode = !inCode;
      continue;
    }
    if (inCode) {
      out << Line(Escape(line)) << "\n";
      continue;
    }
    if (!t.empty() && t[0] == '|') {
      table.push_back(t);
      continue;
    }
    flushTable();
    if (t.empty()) {
      out << ".PP\n";
    } else if (t[0] == '#') {
      const auto level = t.find_first_not_of('#');
      const std::string title = Inline(Trim(t.substr(level)));
      // Each document's title is a section of the page; its headings are subsections.
      if (level == 1) {
        std::string upper = title;
        for (char& c : upper)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        out << ".SH \"" << upper << "\"\n";
      } else {
        out << ".SS \"" << title << "\"\n";
      }
    } else if (t.rfind("- ", 0) == 0) {
      blockStart = ".IP \\(bu 2\n";
      block = t.substr(2);
    } else if (listItem) {
      const auto dot = t.find(". ");
      blockStart = ".IP " + t.substr(0, dot + 1) + " 4\n";
      block = t.substr(dot + 2);
    } else {
      block = t;
    }
  }
  flushBlock();
  flushTable();
  if (inCode) out << ".fi\n.RE\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: md_to_man <output> <name> <description> <doc.md>...\n";
    return 2;
  }
  const std::string name = argv[2];
  std::ostringstream page;
  std::string upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  page << ".\\\" Written by md_to_man from the Markdown documentation; edit that instead.\n"
       << ".TH " << upper
       << " 1 \"\" \"Quarvel\" \"User Commands\"\n"
       // Ragged right: long paths and code spans cannot be spread over a line.
       << ".ad l\n"
       << ".SH NAME\n"
       << Escape(name) << " \\- " << Escape(argv[3]) << "\n"
       << ".SH SYNOPSIS\n";
  // quarvel-builtin has no -fshhashing= option.
  const bool builtin = name == "quarvel-builtin";
  for (const char* usage :
       {" <script file> [-strict]",
        builtin ? " <operation> <operands>... [-c] [-gametype=xxx] [-backup=dir] [-strict]"
                : " <operation> <operands>... [-c] [-gametype=xxx] [-fshhashing=mode] "
                  "[-backup=dir] [-strict]",
        " -undo <journal folder>", " -h | --help | --version"})
    page << ".br\n\\fB" << Escape(name) << "\\fR" << Escape(usage) << "\n";
  for (int i = 4; i < argc; ++i) {
    std::ifstream in(argv[i]);
    if (!in) {
      std::cerr << "md_to_man: cannot read " << argv[i] << "\n";
      return 1;
    }
    Convert(in, page);
  }
  // Blank-line markers in a row are one paragraph break.
  std::string text = page.str(), tidy;
  std::istringstream lines(text);
  std::string previous;
  for (std::string line; std::getline(lines, line);) {
    if (line == ".PP" &&
        (previous == ".PP" || previous.rfind(".SH", 0) == 0 || previous.rfind(".SS", 0) == 0))
      continue;
    if ((line.rfind(".SH", 0) == 0 || line.rfind(".SS", 0) == 0) && previous == ".PP")
      tidy.resize(tidy.size() - 4);
    tidy += line + "\n";
    previous = line;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << tidy;
  return out.good() ? 0 : 1;
}
