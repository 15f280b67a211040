// Writes the manual page sorvane-cli(1) from its template and the option
// table, at build time:
//
//   make_manual TEMPLATE PAGE
//
// The template is roff. Its line "@OPTIONS@" becomes one .TP entry for each
// option of the table, in the table's order, and every "@PROJECT_VERSION@"
// becomes the version.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/options.h"

namespace {

using sorvane::cli::OptionDef;

// Plain text as roff: a backslash and a minus sign escaped, and a line that
// would begin with a control character kept as text.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      if ((c == '.' || c == '\'') && (out.empty() || out.back() == '\n')) out += "\\&";
      out += c;
    }
  }
  return out;
}

// ".TP", the option's names in bold with the value's name in italics, then
// its text.
std::string Entry(const OptionDef& o) {
  std::string entry = ".TP\n";
  if (o.shortName != 0) entry += "\\fB" + Roff(std::string("-") + o.shortName) + "\\fR, ";
  entry += "\\fB" + Roff("--" + std::string(o.longName));
  if (!o.argument.empty()) entry += "=\\fI" + Roff(o.argument);
  entry += "\\fR\n";
  if (!o.manual.empty()) {
    entry += sorvane::cli::FillIn(o.manual);
  } else {
    // The help text as a sentence.
    std::string sentence = sorvane::cli::FillIn(o.help);
    if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z') {
      sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    }
    entry += Roff(sentence + ".");
  }
  return entry + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_manual TEMPLATE PAGE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "make_manual: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream page;
  int markers = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "@OPTIONS@") {
      ++markers;
      for (const OptionDef& o : sorvane::cli::OptionTable()) page << Entry(o);
      continue;
    }
    for (size_t at = line.find("@PROJECT_VERSION@"); at != std::string::npos; at = line.find("@PROJECT_VERSION@", at)) {
      line.replace(at, std::string_view("@PROJECT_VERSION@").size(), SORVANE_VERSION);
    }
    page << line << "\n";
  }
  if (markers != 1) {
    std::cerr << "make_manual: " << argv[1] << " holds " << markers << " lines \"@OPTIONS@\", not one\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << page.str();
  out.close();
  if (!out) {
    std::cerr << "make_manual: cannot write " << argv[2] << "\n";
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
