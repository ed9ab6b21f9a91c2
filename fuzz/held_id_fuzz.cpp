// Fuzzes what the command's own numbering reads of a text: the held-ID parser against a model of
// C integer literals, and FindHeldStatements, whose split scan (parts and windows of a few bytes,
// chosen by the first byte) must find what the one-thread scan finds; each statement it gives
// lies inside the text in order, with its line, and holds the ID its literal says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "base/error_code.h"
#include "stable/held_statement.h"

namespace velomark {
namespace {

// One C integer literal without suffix: "0", decimal, octal after "0", hexadecimal after "0x".
int ModelId(std::string_view text, StatementKind kind) {
  unsigned base = 10;
  std::string_view digits = text;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits = text.substr(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    digits = text.substr(1);
  }
  if (digits.empty()) return stable::kNoId;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : 99;
    if (d >= static_cast<int>(base)) return stable::kNoId;
    value = std::min<std::uint64_t>(value * base + static_cast<unsigned>(d), 1u << 20);
  }
  const std::uint64_t first = kind == SK_TRACE ? 0x40 : 0;
  return value >= first && value <= 0x7F ? static_cast<int>(value) : stable::kNoId;
}

struct Outcome {
  std::vector<stable::HeldStatement> held;
  std::optional<ERROR_CODE> error;
  bool operator==(const Outcome&) const = default;
};

Outcome Scan(std::string_view text, bool isAssembly, const stable::SplitSizes& sizes) {
  ThreadPool pool(1);
  try {
    return {stable::FindHeldStatements(text, isAssembly, pool, sizes), std::nullopt};
  } catch (ERROR_CODE e) {
    return {{}, e};
  }
}

}  // namespace
}  // namespace velomark

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velomark;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (StatementKind kind : {SK_TRACE, SK_LOG})
    FUZZ_CHECK(stable::ParseIdLiteral(text.substr(0, 24), kind) == ModelId(text.substr(0, 24), kind));

  const bool isAssembly = data[0] & 1;
  const Outcome one = Scan(text, isAssembly, {});
  const stable::SplitSizes small{1u + (data[0] >> 1 & 7) * 5, 1, 2u + (data[0] >> 4)};
  FUZZ_CHECK(Scan(text, isAssembly, small) == one);

  std::uint32_t after = 0;
  for (const stable::HeldStatement& s : one.held) {
    FUZZ_CHECK(s.keyword >= after && s.keyword < s.argument && s.argument <= text.size());
    FUZZ_CHECK(s.argument <= s.replaceBegin || s.replaceBegin == s.argument);
    FUZZ_CHECK(s.replaceBegin <= s.replaceEnd && s.replaceEnd <= s.delimiter && s.delimiter <= text.size());
    FUZZ_CHECK(s.line == 1 + std::count(text.begin(), text.begin() + s.keyword, '\n'));
    FUZZ_CHECK(text.substr(s.keyword, s.text.size()) == s.text);
    if (s.heldId != stable::kNoId)
      FUZZ_CHECK(ModelId(text.substr(s.replaceBegin, s.replaceEnd - s.replaceBegin), s.kind) == s.heldId);
    after = s.argument;
  }
  return 0;
}
