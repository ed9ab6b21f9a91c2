// A JSON reader that walks the text value by value without building a tree, for large files of
// which only a few members matter.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velomark::project {

// Malformed JSON; what() says what and where ("... at line 3, column 7").
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JsonReader {
 public:
  enum class Type { kNull, kBoolean, kNumber, kString, kArray, kObject };

  // `text` must outlive the reader. A UTF-8 byte order mark at its start is passed over.
  explicit JsonReader(std::string_view text);

  // The type of the value that comes next. Throws JsonError when no value comes.
  Type Peek();
  // A string value, decoded; the view holds until the next string is read.
  std::string_view String();
  // Any value, checked as strictly as the others.
  void Skip();

  // An array: Enter, then Item before each element, which is false (and leaves the array) at its end.
  void EnterArray();
  bool Item();
  // An object: Enter, then Member before each value, which gives its name (valid until the next
  // string is read) or is false at the end.
  void EnterObject();
  bool Member(std::string_view& name);

  // Nothing but blanks is left.
  void End();

  // Where in the text the reader stands.
  std::size_t Offset() const { return at_; }

 private:
  char Blank();  // the next byte that is not a blank, or 0 at the end, left unread
  bool More(char close);
  void Number();
  void Word(std::string_view word);
  void Expect(char c, const char* what);
  std::string_view StringAfterPlain(std::size_t start);
  unsigned CodePoint();
  unsigned Hex4();
  [[noreturn]] void Fail(const std::string& problem) const;
  [[noreturn]] void FailHere(const std::string& expected) const;

  std::string_view text_;
  std::size_t at_ = 0;
  bool opened_ = false;  // an array or object has just been entered: no ',' before its first element
  std::string decoded_;
};

}  // namespace velomark::project
