// Fuzzes the state reader on arbitrary state files and added records: a state is trusted whole or
// not at all, with a reason, the same when it is read a few bytes at a time; a trusted one only
// points into its own lists. The first byte chooses whether the texts get the end line and header
// that a writer would give them, so that the records behind the checksum are read too, and the
// small chunks' size.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_file.h"
#include "records/state_file.h"

namespace velomark {
namespace {

// The state's checksum and its end line and added header, as the writer makes them.
std::uint64_t Checksum(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, std::min<std::size_t>(8, text.size() - i));
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
  }
  return hash;
}

std::string Sealed(std::string text) {
  char end[40];
  std::snprintf(end, sizeof end, "end %016" PRIx64 "\n", Checksum(text));
  return text + end;
}

std::string AddedHeader(std::string_view state) {
  char header[64];
  std::snprintf(header, sizeof header, "velomark-state-added %d %016" PRIx64 "\n", records::kStateVersion,
                Checksum(state));
  return header;
}

void CheckFile(const records::State& state, const records::KnownFile& file) {
  FUZZ_CHECK(file.statementList == records::KnownFile::kNone || file.statementList < state.statements.size());
  for (const stable::HeldStatement& s : state.StatementsOf(file)) {
    FUZZ_CHECK(s.kind == SK_TRACE || s.kind == SK_LOG);
    FUZZ_CHECK(s.heldId >= stable::kNoId && s.heldId <= 0x7F);
    FUZZ_CHECK(s.replaceBegin <= s.replaceEnd);
  }
}

}  // namespace
}  // namespace velomark

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velomark;
  static const fuzz::ScratchFolder folder;
  if (size == 0) return 0;
  const unsigned how = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A NUL byte parts the state from its added records.
  const std::size_t nul = rest.find('\0');
  std::string stateText(rest.substr(0, nul));
  const std::string_view addedText = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  const std::string body = stateText;
  if (how & 1) stateText = Sealed(stateText);
  const auto file = folder.Write("state", stateText);
  if (how & 2) {
    std::string added = (how & 4 ? AddedHeader(body) : std::string()) + std::string(addedText);
    folder.Write("state.added", how & 8 ? Sealed(added) : added);
  } else {
    folder.Remove("state.added");
  }

  std::string problem;
  const std::optional<records::State> state = records::ReadState(file, problem);
  records::PeekDatabase(file);
  std::string chunkedProblem;
  const std::optional<records::State> chunked = records::ReadState(file, chunkedProblem, 1 + (how >> 4) * 7);
  FUZZ_CHECK(chunked.has_value() == state.has_value() && chunkedProblem == problem);
  if (!state) {
    FUZZ_CHECK(!problem.empty());
    return 0;
  }
  FUZZ_CHECK(problem.empty());
  for (const records::KnownFile& f : state->files) CheckFile(*state, f);
  for (const auto& [hash, f] : state->newer) {
    FUZZ_CHECK(hash == f.pathHash);
    CheckFile(*state, f);
  }
  for (std::size_t i = 0; i < state->files.size(); ++i) {
    const records::KnownFile* found = state->Find(state->files[i].pathHash, i);
    FUZZ_CHECK(found && found->pathHash == state->files[i].pathHash);
  }
  FUZZ_CHECK(chunked->checksum == state->checksum && chunked->records == state->records);
  FUZZ_CHECK(chunked->files.size() == state->files.size() && chunked->statements.size() == state->statements.size());
  for (std::size_t i = 0; i < state->files.size(); ++i)
    FUZZ_CHECK(chunked->files[i].pathHash == state->files[i].pathHash &&
               chunked->files[i].stat == state->files[i].stat);
  return 0;
}
