// Splitting a compile command into its words as a POSIX shell would, without expanding anything.
#include "project/shell_words.h"

#include <cstring>

namespace velomark::project {
namespace {

// Both splitters make one pass over the text, building the current word in `word` and moving it to
// `words` at an unquoted blank or at the end. `inWord` is kept apart from `word` so that a pair of
// quotes with nothing between them still yields an empty word. An open quote fails the sh splitter
// but not the Windows one.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Inside double quotes a backslash quotes only these; before any other character it stays.
bool EscapableInDoubleQuotes(char c) { return c != '\0' && std::strchr("$`\"\\\n", c) != nullptr; }

}  // namespace

std::optional<std::vector<std::string>> SplitShellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (IsBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      // A moved-from string holds an unspecified value, so it is emptied before the next word.
      word.clear();
      inWord = false;
      continue;
    }
    // Tested before `inWord` is set, so that a joined line between blanks makes no empty word.
    if (c == '\\' && i + 1 < n && text[i + 1] == '\n') {  // joins the lines, as in sh
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      if (i + 1 < n) ++i;  // a final backslash stands for itself
      word += text[i];
    } else if (c == '\'') {
      std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == n) return std::nullopt;
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < n && EscapableInDoubleQuotes(text[i + 1])) {
          // `i` now stands on the escaped character, which is added below, so an escaped quote
          // never meets the closing test.
          if (text[++i] == '\n') continue;
        }
        word += text[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> SplitWindowsWords(std::string_view text, std::size_t most) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n && words.size() < most; ++i) {
    char c = text[i];
    if (IsBlank(c) && !quoted) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      std::size_t run = text.find_first_not_of('\\', i);
      if (run == std::string_view::npos) run = n;
      std::size_t count = run - i;
      // Three backslashes and a quote give one backslash and a literal quote, which is skipped
      // here.
      if (run < n && text[run] == '"') {
        word.append(count / 2, '\\');
        if (count % 2 == 1) {
          word += '"';
          i = run;
          continue;
        }
      } else {
        word.append(count, '\\');
      }
      // The loop goes on at `run`, so after an even count the quote there still opens or closes.
      i = run - 1;
    } else if (c == '"') {
      // `"a""b"` gives `a"b`, and the quoting stays on.
      if (quoted && i + 1 < n && text[i + 1] == '"') {
        word += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else {
      word += c;
    }
  }
  if (inWord && words.size() < most) words.push_back(std::move(word));
  return words;
}

}  // namespace velomark::project
