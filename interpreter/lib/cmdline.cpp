// The Windows command-line rules, as CommandLineToArgvW applies them to the
// words after the program name.

#include "interpreter/lib/cmdline.h"

namespace qlib {

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // a word has started (a quoted "" starts an empty one)
  bool quoted = false;
  size_t i = 0;
  while (i < line.size()) {
    const char ch = line[i];
    if ((ch == ' ' || ch == '\t') && !quoted) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (ch == '\\') {
      size_t run = 0;
      while (i < line.size() && line[i] == '\\') ++run, ++i;
      if (i < line.size() && line[i] == '"') {
        word.append(run / 2, '\\');
        if (run % 2 == 1) {
          word += '"';
          ++i;
        }
        // An even run leaves the quote to the next pass, which toggles.
      } else {
        word.append(run, '\\');
      }
      continue;
    }
    if (ch == '"') {
      ++i;
      if (quoted && i < line.size() && line[i] == '"') {
        // "" inside quotes: a literal quote, and the quoted part ends.
        word += '"';
        ++i;
        quoted = false;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    word += ch;
    ++i;
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string QuoteWindowsArgument(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\n\r\v\"") == std::string_view::npos) return std::string(word);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char ch : word) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    if (ch == '"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(backslashes, '\\');
      out += ch;
    }
    backslashes = 0;
  }
  // Backslashes before the closing quote are doubled.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace qlib
