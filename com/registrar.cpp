// The registration script language: tokens, a parser that reads the whole script before anything
// is written, and the interpreter for both directions.
#include "com/registrar.h"

#include <cwctype>

namespace velomark::com {
namespace {

// Nesting deeper than any real script; keeps hostile text from exhausting the stack.
constexpr int kMaxDepth = 64;

// Compares up to the end of the shorter text, then requires that both have ended: "val" does not
// match "value".
bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return i == a.size() && b[i] == L'\0';
}

// A fixed set, independent of the locale; other blanks, such as a no-break space, count as part of
// a word.
bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f' || c == L'\v'; }

// Quoted text has its own kind so that it can never act as a keyword, a brace or an equals sign.
enum class TokenKind { kEnd, kWord, kQuoted, kOpen, kClose, kEquals };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::wstring text;
};

// Words run to the next blank, so that "{GUID}" is a key name and only a lone "{" opens a block.
class Lexer {
 public:
  // Keeps only a reference, so the text must outlive the lexer.
  explicit Lexer(const std::wstring& text) : text_(text) {}

  // False means malformed text. The end of the text is a success with kEnd, and further calls keep
  // returning it.
  bool Next(Token* token) {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    token->text.clear();
    if (pos_ == text_.size()) {
      token->kind = TokenKind::kEnd;
      return true;
    }
    if (text_[pos_] == L'\'') return Quoted(token);
    std::size_t start = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_])) {
      // A quote or "=" may not be glued to a word: "a=" fails here, while a lone "=" passes
      // because it stands at `start`.
      if (text_[pos_] == L'\'' || (text_[pos_] == L'=' && pos_ > start)) return false;
      ++pos_;
    }
    token->text = text_.substr(start, pos_ - start);
    token->kind = token->text == L"{"   ? TokenKind::kOpen
                  : token->text == L"}" ? TokenKind::kClose
                  : token->text == L"=" ? TokenKind::kEquals
                                        : TokenKind::kWord;
    // Catches what the loop lets through, a word beginning with "=", such as "=s". The text is
    // never empty here, since the first character was not a blank.
    return token->kind != TokenKind::kWord || token->text[0] != L'=';
  }

 private:
  // 'text' with '' standing for one quote.
  bool Quoted(Token* token) {
    // Starts by stepping over the opening quote. For 'it''s' the doubled quote adds one and
    // reading goes on, giving it's; reaching the end of the text without a closing quote is an
    // error.
    for (++pos_; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] == L'\'') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == L'\'') {
          token->text += L'\'';
          ++pos_;
          continue;
        }
        ++pos_;
        token->kind = TokenKind::kQuoted;
        return true;
      }
      token->text += text_[pos_];
    }
    return false;
  }

  const std::wstring& text_;
  std::size_t pos_ = 0;
};

class Parser {
 public:
  explicit Parser(const std::wstring& text) : lexer_(text) {}

  // Several root blocks may follow one another and add to the same list. Empty text is a valid
  // script without keys. On failure the list may be partly filled, which ParseScript clears.
  bool Parse(Script* script) {
    if (!Advance()) return false;
    while (current_.kind != TokenKind::kEnd) {
      if (current_.kind != TokenKind::kWord ||
          !(EqualsNoCase(current_.text, L"HKCR") || EqualsNoCase(current_.text, L"HKEY_CLASSES_ROOT")))
        return false;
      if (!Advance() || current_.kind != TokenKind::kOpen || !Advance()) return false;
      if (!Items(nullptr, &script->keys, 1)) return false;
    }
    return true;
  }

 private:
  bool Advance() { return lexer_.Next(&current_); }

  bool IsName() const { return current_.kind == TokenKind::kWord || current_.kind == TokenKind::kQuoted; }
  bool IsKeyword(const wchar_t* word) const {
    return current_.kind == TokenKind::kWord && EqualsNoCase(current_.text, word);
  }

  // "= s 'text'", with the current token on "=".
  bool StringValue(std::wstring* value) {
    // Only the string type is accepted, and its text must be quoted, though it may be empty.
    if (!Advance() || !IsKeyword(L"s")) return false;
    if (!Advance() || current_.kind != TokenKind::kQuoted) return false;
    *value = current_.text;
    return Advance();
  }

  // The items of one block up to and including its "}". Values belong to `owner`; keys go to
  // `owner` or, for the root, to `rootKeys`.
  bool Items(ScriptKey* owner, std::vector<std::unique_ptr<ScriptKey>>* rootKeys, int depth) {
    // The root block has depth 1, so 64 nested blocks are accepted and a 65th is refused. This
    // also bounds the recursion when the script is applied.
    if (depth > kMaxDepth) return false;
    for (;;) {
      if (current_.kind == TokenKind::kClose) return Advance();
      if (current_.kind == TokenKind::kEnd) return false;
      if (IsKeyword(L"val")) {
        // A value directly under the root has no key to belong to.
        if (!owner) return false;
        ScriptKey::Entry entry;
        // An empty name is refused because the store takes "" as the default value, which a script
        // sets with "=" after the key name.
        if (!Advance() || !IsName() || current_.text.empty()) return false;
        entry.valueName = current_.text;
        if (!Advance() || current_.kind != TokenKind::kEquals || !StringValue(&entry.value)) return false;
        owner->entries.push_back(std::move(entry));
        continue;
      }
      auto key = std::make_unique<ScriptKey>();
      if (!Key(key.get(), depth)) return false;
      if (owner) {
        ScriptKey::Entry entry;
        // A set `key` is what marks an entry as a subkey when the script is applied; `valueName`
        // stays empty.
        entry.key = std::move(key);
        owner->entries.push_back(std::move(entry));
      } else {
        rootKeys->push_back(std::move(key));
      }
    }
  }

  bool Key(ScriptKey* key, int depth) {
    if (IsKeyword(L"NoRemove") || IsKeyword(L"ForceRemove")) {
      key->flag = IsKeyword(L"NoRemove") ? ScriptKey::Flag::kNoRemove : ScriptKey::Flag::kForceRemove;
      if (!Advance()) return false;
    }
    // Keywords are never bare key names; deleting keys while registering is a feature these
    // scripts never use.
    if (IsKeyword(L"NoRemove") || IsKeyword(L"ForceRemove") || IsKeyword(L"Delete") || IsKeyword(L"val")) return false;
    if (!IsName() || current_.text.empty() || current_.text.find(L'\\') != std::wstring::npos) return false;
    key->name = current_.text;
    if (!Advance()) return false;
    if (current_.kind == TokenKind::kEquals) {
      key->hasDefault = true;
      if (!StringValue(&key->defaultValue)) return false;
    }
    if (current_.kind == TokenKind::kOpen) {
      if (!Advance()) return false;
      return Items(key, nullptr, depth + 1);
    }
    return true;
  }

  Lexer lexer_;
  Token current_;
};

// An empty parent is the root: "" and "A" give "A", then "A" and "B" give "A\B".
std::wstring Child(const std::wstring& parent, const std::wstring& name) {
  return parent.empty() ? name : parent + L'\\' + name;
}

long RegisterKey(const ScriptKey& key, const std::wstring& parent, RegistryStore& registry) {
  std::wstring path = Child(parent, key.name);
  long error = kErrorSuccess;
  if (key.flag == ScriptKey::Flag::kForceRemove) {
    bool exists = false;
    if ((error = registry.KeyExists(path, &exists))) return error;
    if (exists && (error = registry.DeleteTree(path))) return error;
  }
  if ((error = registry.OpenOrCreateKey(path))) return error;
  if (key.hasDefault && (error = registry.SetString(path, L"", key.defaultValue))) return error;
  for (const auto& entry : key.entries) {
    error =
        entry.key ? RegisterKey(*entry.key, path, registry) : registry.SetString(path, entry.valueName, entry.value);
    if (error) return error;
  }
  return kErrorSuccess;
}

// Works from the bottom up, since DeleteKey fails while subkeys remain. A subkey that the script
// does not list therefore stops the removal with an error.
long UnregisterKey(const ScriptKey& key, const std::wstring& parent, RegistryStore& registry) {
  std::wstring path = Child(parent, key.name);
  bool exists = false;
  if (long error = registry.KeyExists(path, &exists)) return error;
  if (!exists) return kErrorSuccess;
  for (const auto& entry : key.entries) {
    long error = entry.key ? UnregisterKey(*entry.key, path, registry) : registry.DeleteValue(path, entry.valueName);
    // Something already gone is no failure, so a half-registered script can still be undone.
    if (error && error != kErrorFileNotFound) return error;
  }
  // The key itself and its default value stay, but its listed values and subkeys have been handled
  // above.
  if (key.flag == ScriptKey::Flag::kNoRemove) return kErrorSuccess;
  long error = registry.DeleteKey(path);
  return error == kErrorFileNotFound ? kErrorSuccess : error;
}

}  // namespace

// Puts the low 16 bits of a positive code into the Win32 facility: 5 becomes 0x80070005. Zero
// becomes S_OK, and negative values pass through as they are.
HRESULT HresultFromWin32(long error) {
  if (error <= 0) return static_cast<HRESULT>(error);
  return static_cast<HRESULT>(0x80070000u | (static_cast<unsigned long>(error) & 0xFFFFu));
}

// One pass from left to right. With X standing for 12, "a%X%b" has its marks at 1 and 3: "a" and
// "12" are appended, `pos` becomes 4 and the tail "b" follows, giving "a12b". Inserted text is not
// searched again. `out` is cleared first, so it must not be the same string as `text`, and it
// holds a partial result after a failure.
bool ExpandReplacements(const std::wstring& text, const Replacements& replacements, std::wstring* out) {
  out->clear();
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = text.find(L'%', pos);
    if (open == std::wstring::npos) break;
    std::size_t close = text.find(L'%', open + 1);
    if (close == std::wstring::npos) return false;
    out->append(text, pos, open - pos);
    std::wstring name = text.substr(open + 1, close - open - 1);
    if (name.empty()) {
      *out += L'%';
    } else {
      const std::wstring* value = nullptr;
      // The first match wins when a name is listed twice.
      for (const auto& [candidate, replacement] : replacements) {
        if (EqualsNoCase(name, candidate.c_str())) {
          value = &replacement;
          break;
        }
      }
      if (!value) return false;
      *out += *value;
    }
    pos = close + 1;
  }
  out->append(text, pos, std::wstring::npos);
  return true;
}

// Leaves either the whole script or no keys at all, whatever the object held before.
HRESULT ParseScript(const std::wstring& text, Script* script) {
  script->keys.clear();
  Parser parser(text);
  if (parser.Parse(script)) return S_OK;
  script->keys.clear();
  return kScriptSyntaxError;
}

HRESULT ApplyScript(const Script& script, ScriptDirection direction, RegistryStore& registry) {
  for (const auto& key : script.keys) {
    long error =
        direction == ScriptDirection::kRegister ? RegisterKey(*key, L"", registry) : UnregisterKey(*key, L"", registry);
    if (error == kErrorSuccess) continue;
    // A script that cannot be registered whole leaves nothing of its own behind.
    if (direction == ScriptDirection::kRegister) ApplyScript(script, ScriptDirection::kUnregister, registry);
    return HresultFromWin32(error);
  }
  return S_OK;
}

// Replacement comes before parsing, so inserted text is read as script: a quote in a value placed
// between quotes must already be doubled. The registry is not touched until both steps have
// succeeded.
HRESULT RunScript(const std::wstring& text, const Replacements& replacements, ScriptDirection direction,
                  RegistryStore& registry) {
  std::wstring expanded;
  if (!ExpandReplacements(text, replacements, &expanded)) return kScriptSyntaxError;
  Script script;
  HRESULT hr = ParseScript(expanded, &script);
  if (FAILED(hr)) return hr;
  return ApplyScript(script, direction, registry);
}

}  // namespace velomark::com
