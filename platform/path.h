// Path text rules of the platform: where the folder part ends and what the extension is.
#pragma once

namespace velomark {

// The last folder separator of a narrow path, searched as multibyte text; nullptr when none.
const char* LastSeparator(const char* path);
// The text after the last "." of the whole path, or nullptr when it holds none.
const char* Extension(const char* path);
// Case-blind comparison of two narrow texts in the system's code page.
bool EqualsNoCase(const char* a, const char* b);

}  // namespace velomark
