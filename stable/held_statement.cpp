// Finds the statements of a file in memory and reads what each one holds.
#include "stable/held_statement.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "numbering/argument_skip.h"
#include "numbering/byte_search.h"
#include "base/error_code.h"
#include "numbering/scanner.h"
#include "platform/utf8.h"

namespace velomark::stable {
namespace {

constexpr std::uint32_t kNotFound = 0xFFFFFFFF;

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }
bool IsSpace(unsigned char c) { return IsBlank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsIdentifierByte(unsigned char c) { return IsAsciiAlnum(c) || c == '_'; }

// The argument's delimiter, searched as far as the block-wise copy reaches: the rest of the
// argument's 4096-byte block and the whole next one. The file's end, when it comes first.
std::uint32_t FindDelimiter(std::string_view data, std::uint32_t from, StatementKind kind, bool isAssembly) {
  const std::uint64_t size = data.size();
  const auto reach = static_cast<std::size_t>(std::min<std::uint64_t>(size, (from / kBlockSize + 2ull) * kBlockSize));
  ArgumentSkip skip(kind, isAssembly);
  std::size_t at = skip.Find(reinterpret_cast<const unsigned char*>(data.data()), from, reach);
  if (at == reach && reach < size) throw ERR_SYNTAX;
  return static_cast<std::uint32_t>(at);
}

// The argument without the blanks, line ends and comments around it.
struct Core {
  std::uint32_t begin = kNotFound;
  std::uint32_t end = kNotFound;
};

Core FindCore(std::string_view data, std::uint32_t from, std::uint32_t to, bool isAssembly) {
  Core core;
  std::uint32_t i = from;
  while (i < to) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (IsSpace(c)) {
      ++i;
      continue;
    }
    if (!isAssembly && c == '/' && i + 1 < to && (data[i + 1] == '*' || data[i + 1] == '/')) {
      std::string_view rest = data.substr(i + 2, to - i - 2);
      std::size_t close = data[i + 1] == '*' ? rest.find("*/") : rest.find('\n');
      i = close == std::string_view::npos ? to
                                          : i + 2 + static_cast<std::uint32_t>(close) + (data[i + 1] == '*' ? 2 : 0);
      continue;
    }
    if (core.begin == kNotFound) core.begin = i;
    core.end = ++i;
  }
  return core;
}

bool LooksLikeNumber(std::string_view text) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9' &&
         std::all_of(text.begin(), text.end(), [](char c) { return IsAsciiAlnum(static_cast<unsigned char>(c)); });
}

std::uint32_t LineStart(std::string_view data, std::uint32_t at) {
  std::size_t lf = data.rfind('\n', at == 0 ? 0 : at - 1);
  return at == 0 || lf == std::string_view::npos ? 0 : static_cast<std::uint32_t>(lf + 1);
}

bool StartsWithWord(std::string_view text, std::string_view word, bool anyCase) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (anyCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return text.size() == word.size() || !IsIdentifierByte(static_cast<unsigned char>(text[word.size()]));
}

std::string_view AfterBlanks(std::string_view data, std::uint32_t at) {
  while (at < data.size() && IsBlank(static_cast<unsigned char>(data[at]))) ++at;
  return data.substr(at);
}

bool IsDefineLine(std::string_view data, std::uint32_t lineStart) {
  std::string_view line = AfterBlanks(data, lineStart);
  if (line.empty() || line[0] != '#') return false;
  return StartsWithWord(AfterBlanks(data, static_cast<std::uint32_t>(data.size() - line.size() + 1)), "define", false);
}

// The keyword's line, or a line that it continues with a backslash, is a "#define" line.
bool InDefine(std::string_view data, std::uint32_t keyword) {
  std::uint32_t start = LineStart(data, keyword);
  for (;;) {
    if (IsDefineLine(data, start)) return true;
    if (start == 0) return false;
    std::uint32_t end = start - 1;  // the LF that ends the line before
    if (end > 0 && data[end - 1] == '\r') --end;
    if (end == 0 || data[end - 1] != '\\') return false;
    start = LineStart(data, start - 1);
  }
}

// Whether keywords lie in assembly macro bodies: from each outermost ".macro" line to the end of
// its ".endm" line, or to the text's end when it has none. Asked in the text's order, it looks
// only as far as the keyword asked about, and only at lines that begin with a "." and an "m" or
// an "e", found by a byte search: a text without statements costs nothing, one without macros a
// search.
class MacroBodies {
 public:
  explicit MacroBodies(std::string_view data) : data_(data) {}

  // `at` no smaller than at the call before.
  bool Holds(std::uint32_t at) {
    if (at >= lineStart_ && at < lineEnd_) return lineHeld_;
    const std::uint32_t line = LineStart(data_, at);
    for (;;) {
      if (!known_) FindDirective();
      if (directive_ > line) {
        // No directive before the line: it is inside a body exactly when one is open.
        return Keep(line, depth_ > 0);
      }
      const bool held = depth_ > 0 || kind_ == kMacro;
      if (kind_ == kMacro)
        ++depth_;
      else if (depth_ > 0)
        --depth_;
      known_ = false;
      if (directive_ == line) return Keep(line, held);
      looked_ = LineEnd(directive_);
    }
  }

 private:
  enum Kind { kMacro, kEnd };

  std::uint32_t LineEnd(std::uint32_t at) const {
    const std::size_t lf = data_.find('\n', at);
    return lf == std::string_view::npos ? static_cast<std::uint32_t>(data_.size()) : static_cast<std::uint32_t>(lf + 1);
  }

  bool Keep(std::uint32_t line, bool held) {
    lineStart_ = line;
    lineEnd_ = looked_ = LineEnd(line);
    lineHeld_ = held;
    return held;
  }

  // The next line from `looked_` on whose first word is ".macro", ".endm" or ".endmacro", in any
  // case; the text's size when there is none.
  void FindDirective() {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_.data());
    const auto size = static_cast<std::uint32_t>(data_.size());
    for (std::uint32_t at = looked_;; ++at) {
      at = FindDotBefore(bytes, at, size, 'm', 'e');
      known_ = true;
      if (at == size) {
        directive_ = size;
        return;
      }
      std::uint32_t start = at;
      while (start > looked_ && IsBlank(bytes[start - 1])) --start;
      if (start > looked_ && bytes[start - 1] != '\n') continue;
      const std::string_view word = data_.substr(at);
      if (StartsWithWord(word, ".macro", true))
        kind_ = kMacro;
      else if (StartsWithWord(word, ".endm", true) || StartsWithWord(word, ".endmacro", true))
        kind_ = kEnd;
      else
        continue;
      directive_ = start;
      return;
    }
  }

  std::string_view data_;
  std::uint32_t looked_ = 0;     // lines before this are accounted for in depth_
  bool known_ = false;           // whether the next directive from looked_ on is found
  std::uint32_t directive_ = 0;  // its line, and which it is
  Kind kind_ = kMacro;
  int depth_ = 0;
  std::uint32_t lineStart_ = 0, lineEnd_ = 0;  // the line last asked about
  bool lineHeld_ = false;
};

// The command's own numbering passes over literals in C, and over C comments in assembly too.
struct OwnCScanner : CScanner {
  OwnCScanner() : CScanner(/*literals=*/true) {}
};
struct OwnAsmScanner : AsmScanner {
  OwnAsmScanner() : AsmScanner(/*cComments=*/true) {}
};

// One part of a text: the statements found in it, and the scanner's state at its end.
template <class Scanner>
struct Part {
  std::uint32_t begin = 0, end = 0;
  Scanner scanner;
  StatementList found;
  std::vector<std::uint32_t> keywordEnds;
  std::vector<std::uint32_t> lines;  // line feeds of each window that ends in the part
  // The scanner at each window's end within the part, and how much it had found by then.
  struct Snapshot {
    std::uint32_t at;
    Scanner scanner;
    std::size_t found;
  };
  std::vector<Snapshot> snapshots;
};

// The end of the window that holds `at`, or the text's end.
std::uint32_t WindowEnd(std::uint32_t at, std::uint32_t size, std::uint32_t window) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, (std::uint64_t{at} / window + 1) * window));
}

// Feeds bytes[begin, end) to `scanner` in windows and counts the line feeds of every window that
// ends within them (the text's last window is counted only as far as a statement needs).
template <class Scanner>
void ScanPart(const unsigned char* bytes, std::uint32_t size, std::uint32_t window, Part<Scanner>& part) {
  part.scanner.RecordKeywordEnds(&part.keywordEnds);
  for (std::uint32_t at = part.begin; at < part.end;) {
    const std::uint32_t stop = std::min(WindowEnd(at, size, window), part.end);
    part.scanner.Feed(bytes + at, stop - at, at, part.found);
    at = stop;
    // Only a part that begins inside the text may have begun in the wrong state.
    if (part.begin > 0 && at < part.end) part.snapshots.push_back({at, part.scanner, part.found.size()});
  }
  for (std::uint64_t w = part.begin / window; (w + 1) * window <= part.end && (w + 1) * window < size; ++w) {
    part.lines.push_back(static_cast<std::uint32_t>(CountLineFeeds(bytes, w * window, (w + 1) * window)));
  }
}

// Scans the whole text; returns the count of line feeds before each window. A big text is split
// into parts, each begun after a line feed and scanned at once on its own thread from the state
// a scan has there in code. The parts are then joined in order with the true state carried from
// each to the next: a part whose true state at its start is another is scanned again from that
// state until the two scans meet at a window's end, or to its end, where the rescan's state is
// then the true one. So the result is always the one of a single scan.
template <class Scanner>
std::vector<std::uint32_t> ScanInWindows(const unsigned char* bytes, std::uint32_t size, StatementList& found,
                                         std::vector<std::uint32_t>& keywordEnds, ThreadPool& pool,
                                         const SplitSizes& sizes) {
  const std::uint32_t window = std::max<std::uint32_t>(1, sizes.window);
  const std::uint32_t most = sizes.parts > 0 ? sizes.parts : static_cast<std::uint32_t>(pool.threads());
  const std::uint32_t count =
      std::max<std::uint32_t>(1, std::min(most, size / std::max<std::uint32_t>(1, sizes.minPart)));
  std::vector<Part<Scanner>> parts(count);
  if (count == 1) {
    // Most files are small: scanned as one part, straight into the lists.
    Part<Scanner>& part = parts[0];
    part.end = size;
    part.found.swap(found);
    part.keywordEnds.swap(keywordEnds);
    ScanPart(bytes, size, window, part);
    found.swap(part.found);
    keywordEnds.swap(part.keywordEnds);
    std::vector<std::uint32_t> linesBefore{0};
    for (std::uint32_t lines : part.lines) linesBefore.push_back(linesBefore.back() + lines);
    return linesBefore;
  }
  std::uint32_t begin = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    parts[k].begin = begin;
    std::uint32_t end = k + 1 == count ? size : static_cast<std::uint32_t>(std::uint64_t{size} * (k + 1) / count);
    // Window-aligned, so that each window's lines are counted by one part; then past a line feed.
    end = std::max(begin, end / window * window);
    while (end < size && end > 0 && bytes[end - 1] != '\n') ++end;
    parts[k].end = end;
    begin = end;
  }
  parts.back().end = size;
  // Parts that find no free thread are scanned by the caller: the result is the same.
  pool.ForEach(count, [&](std::size_t k) { ScanPart(bytes, size, window, parts[k]); });

  std::vector<std::uint32_t> linesBefore{0};
  Scanner truth;  // the single scan's state at the start of the part being joined
  for (Part<Scanner>& part : parts) {
    std::size_t from = 0;  // the part's own findings that stand
    bool met = true;       // whether the part's own scan ends in the true state
    if (&part != &parts[0] && !truth.SameState(Scanner())) {
      // Scanned again from the true state until it is where the part's own scan was at a window's end.
      truth.RecordKeywordEnds(&keywordEnds);
      std::uint32_t at = part.begin;
      met = false;
      for (const auto& snapshot : part.snapshots) {
        truth.Feed(bytes + at, snapshot.at - at, at, found);
        at = snapshot.at;
        if (truth.SameState(snapshot.scanner)) {
          from = snapshot.found;
          met = true;
          break;
        }
      }
      if (!met) {
        truth.Feed(bytes + at, part.end - at, at, found);
        from = part.found.size();
      }
    }
    found.insert(found.end(), part.found.begin() + static_cast<std::ptrdiff_t>(from), part.found.end());
    keywordEnds.insert(keywordEnds.end(), part.keywordEnds.begin() + static_cast<std::ptrdiff_t>(from),
                       part.keywordEnds.end());
    for (std::uint32_t lines : part.lines) linesBefore.push_back(linesBefore.back() + lines);
    // A rescan that never met the part's own scan holds the true state at the part's end itself.
    if (met) truth = part.scanner;
  }
  return linesBefore;
}

}  // namespace

std::string StatementText(std::string_view data, std::uint32_t keyword, std::uint32_t argument, bool isAssembly) {
  const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), keyword + kMaxText));
  std::uint32_t end = limit;
  if (isAssembly) {
    for (std::uint32_t i = keyword; i < limit; ++i) {
      if (data[i] == '\n' || data[i] == '\r') {
        end = i;
        break;
      }
    }
  } else {
    int depth = 1;  // the statement's own "(" stands just before its argument
    std::uint32_t lineEnd = kNotFound;
    for (std::uint32_t i = argument; i < limit && depth > 0; ++i) {
      if (data[i] == '(')
        ++depth;
      else if (data[i] == ')' && --depth == 0)
        end = i + 1;
      else if (data[i] == '\n' && lineEnd == kNotFound)
        lineEnd = i;
    }
    if (depth > 0 && lineEnd != kNotFound) end = lineEnd;
  }
  // A cut leaves out the character it would split, so that the text is all UTF-8 where the
  // source is.
  if (end == limit && limit < data.size())
    for (std::uint32_t start = end; start > keyword && end - start < 3;) {
      --start;
      if ((static_cast<unsigned char>(data[start]) & 0xC0) != 0x80) {
        if (start + Utf8Length(data.substr(start)) > end) end = start;
        break;
      }
    }
  return std::string(data.substr(keyword, end - keyword));
}

int ParseIdLiteral(std::string_view text, StatementKind kind) {
  if (text.empty()) return kNoId;
  unsigned base = 10;
  std::size_t i = 0;
  if (text[0] == '0' && text.size() > 1) {
    if (text[1] == 'x' || text[1] == 'X') {
      base = 16;
      i = 2;
      if (text.size() == 2) return kNoId;
    } else {
      base = 8;
      i = 1;
    }
  }
  unsigned value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                     : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                     : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                            : 99;
    if (digit >= base) return kNoId;
    value = std::min(value * base + digit, 0x1000u);
  }
  return RangeOf(kind).Holds(value) ? static_cast<int>(value) : kNoId;
}

std::vector<HeldStatement> FindHeldStatements(std::string_view data, bool isAssembly, int threads) {
  ThreadPool pool(threads);
  return FindHeldStatements(data, isAssembly, pool);
}

std::vector<HeldStatement> FindHeldStatements(std::string_view data, bool isAssembly, ThreadPool& pool,
                                              const SplitSizes& sizes) {
  StatementList found;
  std::vector<std::uint32_t> keywordEnds;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const auto size = static_cast<std::uint32_t>(data.size());
  const std::vector<std::uint32_t> linesBefore =
      isAssembly ? ScanInWindows<OwnAsmScanner>(bytes, size, found, keywordEnds, pool, sizes)
                 : ScanInWindows<OwnCScanner>(bytes, size, found, keywordEnds, pool, sizes);
  MacroBodies macros(data);

  std::vector<HeldStatement> held;
  std::uint32_t line = 1, counted = 0;
  std::uint32_t previousDelimiter = 0;
  bool previous = false;
  for (std::size_t n = 0; n < found.size(); ++n) {
    const StatementRef& ref = found[n];
    // A statement at the file's very end has no argument to number, as in the IDE's step.
    if (ref.offset >= size) break;
    HeldStatement s;
    s.kind = ref.kind;
    s.keyword = keywordEnds[n] + 1 - (ref.kind == SK_TRACE ? 7 : 5);
    s.argument = ref.offset;
    // Macro definitions are the trace library's or the user's own: never statements here.
    if (InDefine(data, s.keyword) || (isAssembly && macros.Holds(s.keyword))) continue;
    // An argument that begins inside the text that the one before would drop would be lost.
    if (previous && s.argument <= previousDelimiter) throw ERR_SYNTAX;
    s.delimiter = FindDelimiter(data, s.argument, s.kind, isAssembly);
    previousDelimiter = s.delimiter;
    previous = true;

    const std::uint32_t window = std::max<std::uint32_t>(1, sizes.window);
    if (counted < s.keyword / window * window) {
      counted = s.keyword / window * window;
      line = 1 + linesBefore[s.keyword / window];
    }
    line += static_cast<std::uint32_t>(CountLineFeeds(bytes, counted, s.keyword));
    counted = s.keyword;
    s.line = line;
    Core core = FindCore(data, s.argument, s.delimiter, isAssembly);
    std::string_view coreText =
        core.begin == kNotFound ? std::string_view() : data.substr(core.begin, core.end - core.begin);
    if (LooksLikeNumber(coreText)) {
      s.replaceBegin = core.begin;
      s.replaceEnd = core.end;
      s.heldId = ParseIdLiteral(coreText, s.kind);
    } else {
      s.replaceBegin = s.argument;
      s.replaceEnd = s.delimiter;
    }
    s.text = StatementText(data, s.keyword, s.argument, isAssembly);
    held.push_back(std::move(s));
  }
  return held;
}

}  // namespace velomark::stable
