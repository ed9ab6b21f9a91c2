/*
 * Finds the last separator and the extension of a narrow path, and compares two texts without
 * regard to case. On Windows, Files().PathsInUtf8() chooses between a byte search and a multibyte
 * one. The searches copy nothing: their results point into the caller's text and last only as long
 * as it does.
 */
#include "platform/path.h"

#include <cstring>

#ifdef _WIN32
#include <mbstring.h>
#else
#include <strings.h>
#endif

#include "platform/file.h"

namespace velomark {

const char* LastSeparator(const char* path) {
#ifdef _WIN32
  // A trail byte of a double-byte character may look like a backslash; no byte of UTF-8 does.
  if (Files().PathsInUtf8()) return std::strrchr(path, '\\');
  return reinterpret_cast<const char*>(_mbsrchr(reinterpret_cast<const unsigned char*>(path), '\\'));
#else
  return std::strrchr(path, kPathSeparator);
#endif
}

const char* Extension(const char* path) {
#ifdef _WIN32
  const char* dot = Files().PathsInUtf8()
                        ? std::strrchr(path, '.')
                        : reinterpret_cast<const char*>(_mbsrchr(reinterpret_cast<const unsigned char*>(path), '.'));
#else
  const char* dot = std::strrchr(path, '.');
#endif
  // A final dot gives an empty text rather than nullptr.
  return dot ? dot + 1 : nullptr;
}

bool EqualsNoCase(const char* a, const char* b) {
#ifdef _WIN32
  return _mbsicmp(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b)) == 0;
#else
  return strcasecmp(a, b) == 0;
#endif
}

}  // namespace velomark
