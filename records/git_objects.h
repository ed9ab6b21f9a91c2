// Git's objects read through one `git cat-file --batch` that stays running, however many are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/program.h"

namespace velomark::records {

class GitObjects {
 public:
  // Run in `folder`, so that "COMMIT:./NAME" names NAME below it.
  explicit GitObjects(const std::filesystem::path& folder);

  struct Object {
    std::string id, type;
    std::string bytes;
  };
  // The object that `name` names, when there is one of `type` no larger than `limit`.
  // Nothing once git has failed or gone.
  std::optional<Object> Read(const std::string& name, std::string_view type, std::uint64_t limit);

 private:
  std::unique_ptr<ProgramSession> git_;
};

}  // namespace velomark::records
