// UTF-8 as the command's own files and the platform's paths spell text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velomark {

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is not one (overlong forms
// and surrogates are not).
std::size_t Utf8Length(std::string_view s);

// True when the whole of `s` is UTF-8.
bool IsUtf8(std::string_view s);

// Appends the UTF-8 form of `code`; a surrogate comes out as the three bytes it would be as any
// other code point, which no UTF-8 reader takes.
void AppendUtf8(std::string& out, unsigned code);

}  // namespace velomark
