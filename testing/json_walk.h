// Walks JSON value by value as a caller of JsonReader would, for the reader's test and fuzzer.
#pragma once

#include <string_view>

#include "project/json_reader.h"

namespace velomark::testing {

// Arrays and objects entered, strings read, the rest skipped.
inline void WalkJson(project::JsonReader& reader) {
  using Type = project::JsonReader::Type;
  switch (reader.Peek()) {
    case Type::kArray:
      reader.EnterArray();
      while (reader.Item()) WalkJson(reader);
      break;
    case Type::kObject: {
      reader.EnterObject();
      std::string_view name;
      while (reader.Member(name)) WalkJson(reader);
      break;
    }
    case Type::kString: reader.String(); break;
    default: reader.Skip();
  }
}

// Whether the reader takes `text` for one JSON value, walked or skipped whole.
inline bool JsonAccepts(std::string_view text, bool walk) {
  try {
    project::JsonReader reader(text);
    walk ? WalkJson(reader) : reader.Skip();
    reader.End();
    return true;
  } catch (const project::JsonError&) {
    return false;
  }
}

}  // namespace velomark::testing
