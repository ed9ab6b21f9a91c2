// Paths beyond MAX_PATH on Windows: the wide calls take them with the "\\?\" prefix.
#pragma once

#include <string>

namespace velomark {

// `path` as the wide calls take it whatever its length: a long absolute path (or a relative one,
// made absolute) with "\\?\" or "\\?\UNC\" and its normal form, since the system no longer reads
// "." and ".." in it; a short one as it is, or, given with such a prefix, as the path it spells.
std::wstring LongPath(const std::wstring& path);

}  // namespace velomark
