// The fields of the command's own record files: a length, ":" and that many bytes, so that any
// name reads back as itself. Every length is checked against what is left before anything is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace velomark::records {

inline std::string LengthField(std::string_view text) { return std::to_string(text.size()) + ":" + std::string(text); }

class LengthFields {
 public:
  explicit LengthFields(std::string_view text) : text_(text) {}
  bool AtEnd() const { return text_.empty(); }
  // How much of the text is left, to say where a bad field begins.
  std::size_t left() const { return text_.size(); }
  // Whether the last call that failed ran out of text, all it read being right so far: so a
  // record cut short by a crash is told from a damaged one.
  bool cut() const { return cut_; }
  bool Take(char c) {
    cut_ = text_.empty();
    if (text_.empty() || text_[0] != c) return false;
    text_.remove_prefix(1);
    return true;
  }
  // A field of at most `longest` bytes.
  bool Next(std::string& value, std::uint64_t longest = std::numeric_limits<std::uint64_t>::max()) {
    std::uint64_t size = 0;
    if (!Digits(size, 10)) return false;
    cut_ = false;
    if (size > longest) return false;
    cut_ = text_.empty() || (text_[0] == ':' && size > text_.size() - 1);
    if (cut_ || text_[0] != ':') return false;
    value.assign(text_.substr(1, size));
    text_.remove_prefix(1 + size);
    return true;
  }
  // A decimal number of at most 19 digits, perhaps with a "-" before it.
  template <class T>
  bool Number(T& value) {
    const bool minus = Take('-');
    std::uint64_t n = 0;
    if (!Digits(n, 19)) return false;
    value = minus ? static_cast<T>(-static_cast<std::int64_t>(n)) : static_cast<T>(n);
    return true;
  }

 private:
  // At most `most` decimal digits, so that the number fits.
  bool Digits(std::uint64_t& n, std::size_t most) {
    std::size_t digits = 0;
    n = 0;
    while (digits < text_.size() && digits < most && text_[digits] >= '0' && text_[digits] <= '9')
      n = n * 10 + static_cast<std::uint64_t>(text_[digits++] - '0');
    text_.remove_prefix(digits);
    cut_ = digits == 0 && text_.empty();
    return digits > 0;
  }
  std::string_view text_;
  bool cut_ = false;
};

}  // namespace velomark::records
