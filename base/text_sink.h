// Where the numbering code sends its progress messages.
#pragma once

#include <cstddef>

#include "platform/file.h"

namespace velomark {

// Message buffers: 1000 bytes, or more where the platform's paths are longer, so that a message
// naming two paths is never cut.
inline constexpr std::size_t kMessageSize = 2 * kMaxPath + 200 > 1000 ? 2 * kMaxPath + 200 : 1000;

class TextSink {
 public:
  virtual void WriteOutput(const char* text) = 0;

 protected:
  ~TextSink() = default;
};

}  // namespace velomark
