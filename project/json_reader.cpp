// JsonReader: RFC 8259 JSON, read in place, strings decoded only when they hold escapes.
#include "project/json_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/utf8.h"

namespace velomark::project {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

JsonReader::JsonReader(std::string_view text) : text_(text) {
  // The text is not cut, so Offset and the columns of errors count the three bytes of the mark.
  // Anywhere else these bytes are no blank and fail like other stray bytes.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
}

// A NUL byte in the text gives the same 0 as the end of it. A caller to whom the two differ must
// compare at_ with the size as well.
char JsonReader::Blank() {
  while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
    ++at_;
  return at_ < text_.size() ? text_[at_] : '\0';
}

// Judges by the first byte alone: "tru" is a boolean here and fails only in Word. at_ is left on
// that byte, past the blanks, and Skip depends on this, as neither Number nor Word passes over
// blanks.
JsonReader::Type JsonReader::Peek() {
  switch (Blank()) {
    case '{': return Type::kObject;
    case '[': return Type::kArray;
    case '"': return Type::kString;
    case 't':
    case 'f': return Type::kBoolean;
    case 'n': return Type::kNull;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return Type::kNumber;
    default: FailHere("a value");
  }
}

std::string_view JsonReader::String() {
  Expect('"', "a string");
  const std::size_t start = at_;
  // Most strings hold neither escapes nor anything beyond ASCII: they are seen in place.
  for (; at_ < text_.size(); ++at_) {
    unsigned char c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') return text_.substr(start, at_++ - start);
    // at_ stays on the byte that ended the scan, so that StringAfterPlain decodes or refuses it.
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
  }
  return StringAfterPlain(start);
}

// `start` is the byte after the opening quote, and everything from there to at_ is known to be
// plain, so it is copied in one go. Each call overwrites decoded_, which is why an earlier view
// into it does not survive the next string.
std::string_view JsonReader::StringAfterPlain(std::size_t start) {
  decoded_.assign(text_.substr(start, at_ - start));
  for (;;) {
    if (at_ >= text_.size()) Fail("the text ends inside a string");
    unsigned char c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      ++at_;
      return decoded_;
    }
    if (c < 0x20) Fail("a control character in a string: write it as an escape");
    if (c >= 0x80) {
      std::size_t n = Utf8Length(text_.substr(at_));
      if (n == 0) Fail("a byte that is not UTF-8 in a string");
      decoded_.append(text_, at_, n);
      at_ += n;
      continue;
    }
    ++at_;
    if (c != '\\') {
      decoded_ += static_cast<char>(c);
      continue;
    }
    if (at_ >= text_.size()) Fail("the text ends inside a string");
    const char escape = text_[at_++];
    switch (escape) {
      case '"':
      case '\\':
      case '/': decoded_ += escape; break;
      case 'b': decoded_ += '\b'; break;
      case 'f': decoded_ += '\f'; break;
      case 'n': decoded_ += '\n'; break;
      case 'r': decoded_ += '\r'; break;
      case 't': decoded_ += '\t'; break;
      case 'u': AppendUtf8(decoded_, CodePoint()); break;
      // Back to the backslash, so that the error names the place where the escape begins.
      default: at_ -= 2; Fail("an escape that JSON does not have");
    }
  }
}

// The character of a \u escape, with the second half of a surrogate pair.
unsigned JsonReader::CodePoint() {
  // The backslash and the 'u' are read already; errors about surrogates point back at the
  // backslash.
  const std::size_t start = at_ - 2;
  unsigned code = Hex4();
  if (code >= 0xDC00 && code < 0xE000) {
    at_ = start;
    Fail("a low surrogate with no high surrogate before it");
  }
  if (code < 0xD800 || code >= 0xDC00) return code;
  unsigned low = 0;
  if (text_.substr(at_, 2) == "\\u") {
    at_ += 2;
    low = Hex4();
  }
  if (low < 0xDC00 || low >= 0xE000) {
    at_ = start;
    Fail("a high surrogate with no low surrogate after it");
  }
  return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
}

unsigned JsonReader::Hex4() {
  unsigned code = 0;
  for (int i = 0; i < 4; ++i, ++at_) {
    char c = at_ < text_.size() ? text_[at_] : '\0';
    int digit = IsDigit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) FailHere("a hex digit of a \\u escape");
    code = code << 4 | static_cast<unsigned>(digit);
  }
  return code;
}

// Needs at_ on a '-' or a digit, as Peek leaves it. The number is only checked and passed over;
// its value is not kept.
void JsonReader::Number() {
  const std::size_t start = at_;
  auto digits = [&] {
    if (at_ >= text_.size() || !IsDigit(text_[at_])) FailHere("a digit");
    while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
  };
  if (text_[at_] == '-') ++at_;
  // A leading zero stands alone: in "[01]" the number ends after the 0, and More then fails on the
  // 1.
  if (at_ < text_.size() && text_[at_] == '0')
    ++at_;
  else
    digits();
  if (at_ < text_.size() && text_[at_] == '.') {
    ++at_;
    digits();
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    digits();
  }
  // Readers that keep numbers as doubles have no value for 1e400: it is no number to them.
  std::string number(text_.substr(start, at_ - start));
  // Overflow gives an infinity and is refused. Underflow does not: 1e-400 comes out finite and
  // passes.
  if (!std::isfinite(std::strtod(number.c_str(), nullptr))) {
    at_ = start;
    Fail("a number too large for a double");
  }
}

void JsonReader::Word(std::string_view word) {
  for (char c : word) {
    // at_ moves byte by byte, so the error shows the first byte that differs: for "[nul]" the ']'
    // in column 5.
    if (at_ >= text_.size() || text_[at_] != c) FailHere(std::string("'") + std::string(word) + "'");
    ++at_;
  }
}

void JsonReader::Skip() {
  // Nested values in a loop of their own rather than by recursion: the text may nest deeply.
  std::string closers;  // of the arrays and objects entered
  // Each round reads one value, or enters one array or object. For {"a":[]} the '{' pushes '}',
  // the name and ':' are read, and '[' pushes ']'. More then finds ']' and pops it, finds '}' and
  // pops that, and the empty stack ends the loop.
  for (;;) {
    switch (Peek()) {
      case Type::kArray:
      case Type::kObject:
        closers += text_[at_++] == '[' ? ']' : '}';
        opened_ = true;
        break;
      case Type::kString: String(); break;
      case Type::kNumber: Number(); break;
      case Type::kBoolean: Word(text_[at_] == 't' ? "true" : "false"); break;
      case Type::kNull: Word("null"); break;
    }
    // Close what ends here; go on at the next element, if any.
    for (;;) {
      if (closers.empty()) return;
      if (!More(closers.back())) {
        closers.pop_back();
        continue;
      }
      if (closers.back() == '}') {
        String();
        Expect(':', "':'");
      }
      break;
    }
  }
}

void JsonReader::EnterArray() {
  Expect('[', "'['");
  opened_ = true;
}

bool JsonReader::Item() { return More(']'); }

void JsonReader::EnterObject() {
  Expect('{', "'{'");
  opened_ = true;
}

bool JsonReader::Member(std::string_view& name) {
  if (!More('}')) return false;
  // Checked ahead of String so that the error speaks of a member name rather than of a string.
  if (Blank() != '"') FailHere("a member name");
  name = String();
  Expect(':', "':'");
  return true;
}

// Steps to the next element, or past the closing bracket. One flag serves any depth, because it is
// cleared here before an element that could open another array or object is read. In "[1,]" the
// ',' is taken and true returned, so it is the read of the next value that fails on the ']'.
bool JsonReader::More(char close) {
  const bool first = opened_;
  opened_ = false;
  char c = Blank();
  if (c == close && at_ < text_.size()) {
    ++at_;
    return false;
  }
  // A first element is checked by whoever reads it, and so is one after a ','.
  if (first) return true;
  if (c != ',' || at_ >= text_.size()) FailHere(close == ']' ? "',' or ']'" : "',' or '}'");
  ++at_;
  return true;
}

void JsonReader::Expect(char c, const char* what) {
  if (Blank() != c || at_ >= text_.size()) FailHere(what);
  ++at_;
}

void JsonReader::End() {
  // A NUL ends the text, as it does for other JSON readers: files are found padded with them.
  if (Blank() != '\0') FailHere("the end of the text");
}

void JsonReader::FailHere(const std::string& expected) const {
  std::string found = "the end of the text";
  if (at_ < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[at_]);
    char shown[16];
    // Both formats take the one promoted int, so a single argument serves either. A blank is shown
    // as its byte value, since it would be hard to see between quotes.
    std::snprintf(shown, sizeof shown, c > 0x20 && c < 0x7F ? "'%c'" : "byte 0x%02X", c);
    found = shown;
  }
  Fail("expected " + expected + " but found " + found);
}

// Reports the place where at_ stands, so callers that want another place move at_ first. Lines and
// columns count from 1, and columns count bytes.
void JsonReader::Fail(const std::string& problem) const {
  const std::size_t upTo = std::min(at_, text_.size());
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + upTo, '\n'));
  // The search begins before at_, so a newline at at_ itself belongs to the line it ends. In
  // "[1,\n 2,\n ]" the ']' is byte 9 and the last newline byte 7, which gives column 2.
  const std::size_t lineStart = text_.rfind('\n', upTo == 0 ? 0 : upTo - 1);
  const std::size_t column = lineStart == std::string_view::npos || upTo == 0 ? upTo + 1 : upTo - lineStart;
  throw JsonError(problem + " at line " + std::to_string(line) + ", column " + std::to_string(column));
}

}  // namespace velomark::project
