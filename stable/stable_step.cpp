// The command's own numbering as one step: the plan over the scanned files, what it says, and the
// rewrite of the files that change.
#include "stable/stable_step.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/error_code.h"
#include "base/messages.h"
#include "stable/rewrite.h"

namespace velomark::stable {
namespace {

void Say(TextSink& output, const std::string& text) { output.WriteOutput(text.c_str()); }

// What makes room, after the IDE's own lines. A retired statement's ID is given again already
// when no other is free, so only statements that hold IDs now can give them up.
std::string RoomAdvice(StatementKind kind) {
  const StatementKind other = kind == SK_TRACE ? SK_LOG : SK_TRACE;
  return std::string("To make room, delete statements that are no longer needed, move some ") +
         (kind == SK_LOG ? "that send no value " : "") + "to " + KindName(other) + ", which has " +
         std::to_string(RangeOf(other).Count()) +
         " IDs, or number each firmware that the sources build as a project of its own.\n";
}

void ReportExhaustion(const Exhausted& e, const std::vector<ScannedFile>& files, const Reservations& reserved,
                      TextSink& output) {
  ReportFailure(output, e.kind == SK_TRACE ? ERR_TRACE_LIMIT : ERR_LOG_LIMIT, files[e.file].path.c_str());
  int statements = 0;
  for (const ScannedFile& file : files)
    statements += static_cast<int>(std::count_if(file.statements.begin(), file.statements.end(),
                                                 [&](const HeldStatement& s) { return s.kind == e.kind; }));
  const IdRange range = RangeOf(e.kind);
  const auto& held = reserved.Of(e.kind);
  int elsewhere = static_cast<int>(std::count_if(held.begin() + range.first, held.begin() + range.last + 1,
                                                 [](const std::string& h) { return !h.empty(); }));
  Say(output, std::to_string(statements) + " " + KindName(e.kind) + " statements need an ID; there are " +
                  std::to_string(range.Count()) + " " + KindName(e.kind) + " IDs, " + std::to_string(elsewhere) +
                  " of them held by files not scanned in this run.\n");
  Say(output, RoomAdvice(e.kind));
}

}  // namespace

bool RunStableStep(std::vector<ScannedFile>& files, const Reservations& reserved, bool dryRun, StepObserver& observer,
                   StableSummary& summary, ReplacementJournal* journal) {
  return RunStableStep(files, reserved, Claims(), dryRun, observer, summary, journal);
}

bool RunStableStep(std::vector<ScannedFile>& files, const Reservations& reserved, const Claims& claims, bool dryRun,
                   StepObserver& observer, StableSummary& summary, ReplacementJournal* journal) {
  // In the plan's order, which is also the order the files are written in.
  std::sort(files.begin(), files.end(),
            [](const ScannedFile& a, const ScannedFile& b) { return a.relative < b.relative; });
  std::vector<FileToPlan> planned;
  planned.reserve(files.size());
  for (const ScannedFile& file : files) planned.push_back({file.relative, file.statements, file.writable});
  Plan plan = PlanIds(planned, reserved, claims);
  for (const NewId& given : plan.given) {
    const std::string line = NewIdLine(planned, given, dryRun);
    if (!line.empty()) Say(observer, line);
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    files[f].ids = std::move(plan.ids[f]);
    files[f].changes = plan.changes[f];
  }
  if (plan.exhausted) {
    ReportExhaustion(*plan.exhausted, files, reserved, observer);
    return false;
  }
  summary = plan.summary;
  return dryRun || RewriteAll(files, observer, journal);
}

}  // namespace velomark::stable
