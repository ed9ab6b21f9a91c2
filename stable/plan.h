// The plan of the command's own numbering: the ID each statement holds after a run, from what the
// files hold, who holds IDs elsewhere and what the previous map gives, and nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "numbering/statement.h"
#include "stable/held_statement.h"

namespace velomark::stable {

// Who holds each ID outside the files scanned in this run; empty where nobody does.
struct Reservations {
  std::array<std::string, kIdSlots> trace;
  std::array<std::string, kIdSlots> log;
  std::array<std::string, kIdSlots>& Of(StatementKind kind) { return kind == SK_TRACE ? trace : log; }
  const std::array<std::string, kIdSlots>& Of(StatementKind kind) const { return kind == SK_TRACE ? trace : log; }
};

// A claim whose entry no commit holds.
inline constexpr std::int64_t kNeverCommitted = std::numeric_limits<std::int64_t>::max();

// The statement that the previous map gives an ID to: its file, relative and '/'-separated, its
// line and its text. After a merge one ID may be given to two. Where they contest it, what git
// knows decides (records::RankContested): the claim that the main line holds, then the one
// committed first, then the first by path.
struct Claim {
  std::string file;
  std::uint32_t line = 0;
  std::string text;
  bool onMainLine = false;
  std::int64_t committed = kNeverCommitted;  // the committer time of the first commit that holds it
};

struct Claims {
  std::array<std::vector<Claim>, kIdSlots> trace;
  std::array<std::vector<Claim>, kIdSlots> log;
  std::array<std::vector<Claim>, kIdSlots>& Of(StatementKind kind) { return kind == SK_TRACE ? trace : log; }
  const std::array<std::vector<Claim>, kIdSlots>& Of(StatementKind kind) const {
    return kind == SK_TRACE ? trace : log;
  }
  // Per kind, every ID the previous map names, retired or held, in the order in which one comes
  // back once no other is free: the one retired longest ago first.
  std::vector<int> namedTrace, namedLog;
  const std::vector<int>& NamedOf(StatementKind kind) const { return kind == SK_TRACE ? namedTrace : namedLog; }
  std::vector<int>& NamedOf(StatementKind kind) { return kind == SK_TRACE ? namedTrace : namedLog; }
  // The __LOG statements that the previous map names with ID 0, held or retired, by file and text.
  std::vector<Claim> namedZero;
};

// Whether `s`, in the file at `relative`, holds __LOG's 0 as a placeholder, as __TRACE(0) holds
// none: no entry of the previous map names it with 0.
bool HoldsPlaceholder(const Claims& claims, std::string_view relative, const HeldStatement& s);

struct KindCount {
  int inUse = 0;
  int total = 0;
};

struct StableSummary {
  int numberedStatements = 0;
  int numberedFiles = 0;
  int unchangedStatements = 0;
  KindCount trace{0, RangeOf(SK_TRACE).Count()}, log{0, RangeOf(SK_LOG).Count()};
  int healed = 0;  // the run's to say; a plan leaves it 0
};

// One file as the plan reads it.
struct FileToPlan {
  std::string_view relative;  // '/'-separated, relative to the project directory where below it
  std::span<const HeldStatement> statements;
  bool writable = true;  // false: keeps what it holds, and the others avoid its IDs
};

// A statement given an ID that it did not hold.
struct NewId {
  // Why the one that holds its ID keeps it: it is first by path (or holds it elsewhere, or the map
  // gives it to it), the main line holds it, or its entry was committed first.
  enum class Why { kFirst, kOnMainLine, kCommittedFirst };
  std::size_t file = 0;  // its index among the plan's files
  std::size_t statement = 0;
  int id = kNoId;
  std::string heldBy;  // who holds the ID the statement held, which is why it moves; empty when it held none
  Why why = Why::kFirst;
};

// A kind whose IDs ran out, at the first statement left without one.
struct Exhausted {
  StatementKind kind = SK_TRACE;
  std::size_t file = 0;
};

struct Plan {
  // Per file and statement, the ID it holds after the run; kNoId only in a file that may not be
  // written. Incomplete when `exhausted`.
  std::vector<std::vector<int>> ids;
  std::vector<bool> changes;  // per file: some statement gets a new ID
  std::vector<NewId> given;   // in the order given: the files in path order, each in its order
  std::optional<Exhausted> exhausted;
  StableSummary summary;  // when not exhausted
};

// Plans IDs for `files`, taken in the byte order of their relative paths whatever order they come
// in. Where several statements hold one ID, the one that `claims` gives it to keeps it (in the
// claim's file, the statement of the same text nearest the claim's line; of several claims, the
// one on the main line, else the one committed first, else the first by path and line), else one
// in a file that may not be written, else the first in path and file order. A __LOG statement
// that holds 0 as a placeholder (HoldsPlaceholder) holds nothing. A statement that needs an ID gets a
// free one chosen by a hash of its file, line and text, so that statements added apart rarely get
// the same one; an ID that `claims` names is free for it only when no other is, and then in the
// order `claims` gives.
Plan PlanIds(std::span<const FileToPlan> files, const Reservations& reserved, const Claims& claims);

// The line a run says of `given`: why the statement moves, or with `dryRun` what it would get;
// empty where a run says nothing (a statement without an ID, numbered for real).
std::string NewIdLine(std::span<const FileToPlan> files, const NewId& given, bool dryRun);

}  // namespace velomark::stable
