// JsonReader accepts and decodes what a full JSON parser does, and names the place of an error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/json_reader.h"
#include "testing/json_walk.h"

namespace velomark::project {
namespace {

bool Accepts(const std::string& text, bool walk) { return testing::JsonAccepts(text, walk); }

// The verdicts come from nlohmann::json rather than from the table, so a text can be added without
// saying whether it is valid. What counts is that both agree, on refusals as much as on
// acceptance.
TEST(JsonReader, AcceptsWhatAFullParserAccepts) {
  // Texts that hold a NUL are built with an explicit length; from the bare literal the string
  // would end at the NUL.
  const std::vector<std::string> texts = {
      "",
      " ",
      "[]",
      "{}",
      "[ ]",
      " [1, 2.5, -0, 1e5, 1E+5, 1e-5, 0.0] ",
      "[01]",
      "[1.]",
      "[.5]",
      "[-]",
      "[+1]",
      "[1e]",
      "[1e400]",
      "[-1e400]",
      "[1e-400]",
      "[123456789012345678901234567890]",
      "[\"" + std::string(400, '9') + "\"]",
      "[" + std::string(400, '9') + "]",
      "[true, false, null]",
      "[tru]",
      "[nul]",
      "[True]",
      "true",
      "1 2",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{1:2}",
      "{\"a\":1 \"b\":2}",
      "[1]]",
      "[[1]",
      "]",
      "\"\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "\"\\u12\"",
      "\"\\uZZZZ\"",
      "\"\\x\"",
      "\"\\",
      "\"abc",
      "\"a\tb\"",
      "\"a\x01\"",
      "\"\x7f\"",
      "\"\xc3\xa9\"",
      "\"\xc3\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xf0\x9f\x98\x80\"",
      "\xEF\xBB\xBF[1]",
      "[1]\xEF\xBB\xBF",
      std::string("[1]\0", 4),
      std::string("[1] \0x", 6),
      std::string("[1,\0]", 5),
      "[\n1,\r\n2\t]",
      "[1] x",
      std::string(5000, '[') + std::string(5000, ']'),
      "{\"a\":{\"b\":[{}, [], {\"c\": null}]}}",
  };
  for (const std::string& text : texts) {
    bool expected = nlohmann::json::accept(text);
    EXPECT_EQ(Accepts(text, false), expected) << text;
    // Of these texts only the 5000 nested arrays, 10000 bytes long, are too big for this second
    // check.
    if (text.size() < 1000) {
      EXPECT_EQ(Accepts(text, true), expected) << text;
    }
  }
}

TEST(JsonReader, DecodesStringsAsAFullParserDoes) {
  // The raw pieces keep their backslashes for the JSON parsers to decode, while the ordinary
  // literals between them put the real bytes of a two-byte character into the text. Both ways of
  // writing it are thus tested, also within one string.
  const std::string text = R"(["plain", "a\"b\\c\/d", "\b\f\n\r\t", "\u0041\u00e9\u20ac\ud83d\ude00", "\u0000x", "caf)"
                           "\xc3\xa9"
                           R"(", "mixed \u00e9 and )"
                           "\xc3\xa9\"]";
  const nlohmann::json expected = nlohmann::json::parse(text);
  JsonReader reader(text);
  reader.EnterArray();
  for (const nlohmann::json& value : expected) {
    // An assertion that ends the test, as reading a string after the last element would throw.
    ASSERT_TRUE(reader.Item());
    EXPECT_EQ(std::string(reader.String()), value.get<std::string>());
  }
  // The call that returns false also takes the ']', without which End would fail.
  EXPECT_FALSE(reader.Item());
  reader.End();
}

TEST(JsonReader, TellsWhatIsWrongAndWhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "expected a value but found the end of the text at line 1, column 1"},
      {"[1,\n 2,\n ]", "expected a value but found ']' at line 3, column 2"},
      {"[1 2]", "expected ',' or ']' but found '2' at line 1, column 4"},
      {"{\"a\" 1}", "expected ':' but found '1' at line 1, column 6"},
      {"[1e400]", "a number too large for a double at line 1, column 2"},
      {"[\"\\ud83d\"]", "a high surrogate with no low surrogate after it at line 1, column 3"},
      {"[\"a\x01\"]", "a control character in a string: write it as an escape at line 1, column 4"},
      {"[] x", "expected the end of the text but found 'x' at line 1, column 4"},
  };
  for (const auto& [text, message] : cases) {
    try {
      JsonReader reader(text);
      // Most cases throw here; "[] x" holds a complete value and throws only in End.
      reader.Skip();
      reader.End();
      // Reached only when nothing was thrown.
      ADD_FAILURE() << text;
    } catch (const JsonError& e) {
      // The whole message is compared, so a change to its wording or to the way columns are
      // counted shows up here.
      EXPECT_EQ(e.what(), message) << text;
    }
  }
}

}  // namespace
}  // namespace velomark::project
