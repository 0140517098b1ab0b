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

// Characters troff would read as its own.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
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
    out += Escape(std::string(1, c));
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
  bool firstHeading = true;
  std::vector<std::string> table;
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
      if (level == 1 && firstHeading) {
        std::string upper = title;
        for (char& c : upper)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        out << ".SH \"" << upper << "\"\n";
      } else {
        out << ".SS \"" << title << "\"\n";
      }
      firstHeading = false;
    } else if (t.rfind("- ", 0) == 0) {
      out << ".IP \\(bu 2\n" << Line(Inline(t.substr(2))) << "\n";
    } else if (t.size() > 2 && t[0] >= '0' && t[0] <= '9' && t.find(". ") != std::string::npos &&
               t.find_first_not_of("0123456789") == t.find(". ")) {
      const auto dot = t.find(". ");
      out << ".IP " << t.substr(0, dot + 1) << " 4\n" << Line(Inline(t.substr(dot + 2))) << "\n";
    } else {
      out << Line(Inline(t)) << "\n";
    }
  }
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
       << ".TH " << upper << " 1 \"\" \"Quarvel\" \"User Commands\"\n"
       << ".SH NAME\n"
       << Escape(name) << " \\- " << Escape(argv[3]) << "\n"
       << ".SH SYNOPSIS\n";
  for (const char* usage :
       {" <script file>", " <operation> <operands>... [-c] [-gametype=xxx] [-fshhashing=mode]",
        " -h | --help | --version"})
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
