// Plans the command's own numbering: who keeps each held ID, and which free ID a statement gets.
#include "stable/plan.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <unordered_map>

namespace velomark::stable {
namespace {

// The ID that a __LOG statement holds as a placeholder until the map names it.
constexpr int kPlaceholder = 0;

std::string Place(const FileToPlan& file, const HeldStatement& s) {
  return std::string(file.relative) + ":" + std::to_string(s.line);
}

// Per kind: who has each ID in this plan, reserved or kept or given.
struct Holders {
  std::array<std::string, kIdSlots> trace, log;
  std::array<std::string, kIdSlots>& Of(StatementKind kind) { return kind == SK_TRACE ? trace : log; }
};

// Per kind: the claim by which a statement keeps each ID, where one does.
struct KeptBy {
  std::array<const Claim*, kIdSlots> trace{}, log{};
  std::array<const Claim*, kIdSlots>& Of(StatementKind kind) { return kind == SK_TRACE ? trace : log; }
};

// The plan as it is worked out: the files in path order, and who has each ID so far.
struct Planning {
  std::span<const FileToPlan> files;
  std::vector<std::size_t> order;
  Holders holders;
  Plan plan;
  KeptBy keptBy;

  const HeldStatement& Statement(std::size_t f, std::size_t i) const { return files[f].statements[i]; }
  void Keep(std::size_t f, std::size_t i) {
    const HeldStatement& s = Statement(f, i);
    plan.ids[f][i] = s.heldId;
    holders.Of(s.kind)[s.heldId] = Place(files[f], s);
  }
};

// By path alone, never by time or listing order: every clone of a tree plans the same.
std::vector<std::size_t> PathOrder(std::span<const FileToPlan> files) {
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto byPath = [&](std::size_t a, std::size_t b) { return files[a].relative < files[b].relative; };
  // The step gives them in this order already.
  if (!std::is_sorted(order.begin(), order.end(), byPath)) std::stable_sort(order.begin(), order.end(), byPath);
  return order;
}

// Where a statement stands, as a number: its file, line and text. The same tree gives the same
// number on every machine.
std::uint64_t PlaceHash(const FileToPlan& file, const HeldStatement& s) {
  std::uint64_t hash = 14695981039346656037ull;
  auto add = [&](std::string_view text) {
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ 0xFF) * 1099511628211ull;  // a separator no text holds
  };
  add(file.relative);
  add(std::to_string(s.line));
  add(s.text);
  return hash;
}

// The free ID that the statement's hash picks among the free ones, passing over those the previous
// map names: the k-th free ID, k the hash modulo how many are free, so that each is as likely as
// any other however the used ones cluster. Only when none is left, the first free one of `named`:
// an ID given again soon after its statement went would make old captures name the new statement.
// __LOG's 0 is passed over too, and comes first when none is left: a statement given it would
// look like a placeholder until the map names it, and a run cut short writes no map.
int HashedFree(const std::array<std::string, kIdSlots>& holders, StatementKind kind, std::uint64_t hash,
               const std::vector<int>& named) {
  std::array<bool, kIdSlots> isNamed{};
  for (int id : named) isNamed[id] = true;
  if (kind == SK_LOG) isNamed[kPlaceholder] = true;
  std::array<int, kIdSlots> free{};
  int count = 0;
  for (int id = RangeOf(kind).first; id <= RangeOf(kind).last; ++id)
    if (holders[id].empty() && !isNamed[id]) free[count++] = id;
  if (count > 0) return free[hash % static_cast<std::uint64_t>(count)];
  if (kind == SK_LOG && holders[kPlaceholder].empty()) return kPlaceholder;
  for (int id : named)
    if (holders[id].empty()) return id;
  return kNoId;
}

// The statement that `claim` names among those of file `f` that hold `id` and keep nothing yet: of
// the same text, the nearest to its line (the first of two as near).
std::optional<std::size_t> Claimed(const Planning& p, std::size_t f, StatementKind kind, int id, const Claim& claim) {
  std::optional<std::size_t> best;
  std::uint32_t bestDistance = 0;
  for (std::size_t i = 0; i < p.files[f].statements.size(); ++i) {
    const HeldStatement& s = p.Statement(f, i);
    if (s.kind != kind || s.heldId != id || p.plan.ids[f][i] != kNoId || s.text != claim.text) continue;
    const std::uint32_t distance = s.line > claim.line ? s.line - claim.line : claim.line - s.line;
    if (!best || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// The order in which the claims on one ID are heard, whatever order the map lists them in (a
// merge's direction decides that): the main line's first, then the one committed first, then by
// path and line.
std::vector<const Claim*> SettlingOrder(const std::vector<Claim>& claims) {
  std::vector<const Claim*> order;
  for (const Claim& claim : claims) order.push_back(&claim);
  if (order.size() > 1)
    std::sort(order.begin(), order.end(), [](const Claim* a, const Claim* b) {
      return std::tie(b->onMainLine, a->committed, a->file, a->line, a->text) <
             std::tie(a->onMainLine, b->committed, b->file, b->line, b->text);
    });
  return order;
}

void KeepClaimedIds(Planning& p, const Claims& claims) {
  std::unordered_map<std::string_view, std::size_t> byPath;
  for (std::size_t f : p.order) byPath.emplace(p.files[f].relative, f);
  for (StatementKind kind : {SK_TRACE, SK_LOG})
    for (int id = RangeOf(kind).first; id <= RangeOf(kind).last; ++id)
      for (const Claim* claim : SettlingOrder(claims.Of(kind)[id])) {
        if (!p.holders.Of(kind)[id].empty()) break;
        auto it = byPath.find(claim->file);
        if (it == byPath.end()) continue;
        if (std::optional<std::size_t> i = Claimed(p, it->second, kind, id, *claim)) {
          p.Keep(it->second, *i);
          p.keptBy.Of(kind)[id] = claim;
        }
      }
}

// Why the statement `s` of `file` gives up the ID it holds to the one that keeps it: the keeper's
// claim against the statement's own best one, if it has one.
NewId::Why WhyItMoves(const Planning& p, const Claims& claims, const FileToPlan& file, const HeldStatement& s) {
  const Claim* keeper = (s.kind == SK_TRACE ? p.keptBy.trace : p.keptBy.log)[s.heldId];
  if (!keeper) return NewId::Why::kFirst;
  const Claim* own = nullptr;
  for (const Claim* claim : SettlingOrder(claims.Of(s.kind)[s.heldId]))
    if (claim->file == file.relative && claim->text == s.text) {
      own = claim;
      break;
    }
  const bool ownOnMainLine = own && own->onMainLine;
  if (keeper->onMainLine && !ownOnMainLine) return NewId::Why::kOnMainLine;
  if (keeper->onMainLine == ownOnMainLine && keeper->committed < (own ? own->committed : kNeverCommitted))
    return NewId::Why::kCommittedFirst;
  return NewId::Why::kFirst;
}

// Who keeps each held ID: the statement the previous map gives it to; then every statement of a
// file that cannot be written, which cannot move; then the first in path and file order.
void KeepHeldIds(Planning& p, const Claims& claims) {
  for (std::size_t f : p.order) p.plan.ids[f].assign(p.files[f].statements.size(), kNoId);
  KeepClaimedIds(p, claims);
  for (std::size_t f : p.order) {
    if (p.files[f].writable) continue;
    for (std::size_t i = 0; i < p.files[f].statements.size(); ++i) {
      const HeldStatement& s = p.Statement(f, i);
      if (s.heldId == kNoId || p.plan.ids[f][i] != kNoId) continue;
      // A second holder of one ID here keeps it too: it cannot be written.
      if (p.holders.Of(s.kind)[s.heldId].empty()) p.Keep(f, i);
      p.plan.ids[f][i] = s.heldId;
    }
  }
  for (std::size_t f : p.order) {
    for (std::size_t i = 0; i < p.files[f].statements.size(); ++i) {
      const HeldStatement& s = p.Statement(f, i);
      if (s.heldId == kNoId || p.plan.ids[f][i] != kNoId || !p.holders.Of(s.kind)[s.heldId].empty()) continue;
      if (HoldsPlaceholder(claims, p.files[f].relative, s)) continue;
      p.Keep(f, i);
    }
  }
}

// Every statement of a writable file without a kept ID gets a free one; false, with the plan's
// `exhausted`, when a kind has none left.
bool GiveNewIds(Planning& p, const Claims& claims) {
  for (std::size_t f : p.order) {
    if (!p.files[f].writable) continue;
    for (std::size_t i = 0; i < p.files[f].statements.size(); ++i) {
      const HeldStatement& s = p.Statement(f, i);
      if (p.plan.ids[f][i] != kNoId) continue;
      const int id = HashedFree(p.holders.Of(s.kind), s.kind, PlaceHash(p.files[f], s), claims.NamedOf(s.kind));
      if (id == kNoId) {
        p.plan.exhausted = Exhausted{s.kind, f};
        return false;
      }
      const bool placeholder = HoldsPlaceholder(claims, p.files[f].relative, s);
      if (placeholder && id == s.heldId) {
        // The number picked for the placeholder is 0 itself: the text stays.
        p.Keep(f, i);
        continue;
      }
      // Taken before the holder is overwritten: the statement moves because the ID was taken. A
      // placeholder holds none.
      if (s.heldId != kNoId && !placeholder)
        p.plan.given.push_back({f, i, id, p.holders.Of(s.kind)[s.heldId], WhyItMoves(p, claims, p.files[f], s)});
      else
        p.plan.given.push_back({f, i, id, std::string()});
      p.holders.Of(s.kind)[id] = Place(p.files[f], s);
      p.plan.ids[f][i] = id;
      p.plan.changes[f] = true;
    }
  }
  return true;
}

StableSummary Count(const Planning& p, const Reservations& reserved) {
  StableSummary summary;
  std::array<bool, kIdSlots> trace{}, log{};
  for (int id = 0; id < kIdSlots; ++id) {
    trace[id] = !reserved.trace[id].empty();
    log[id] = !reserved.log[id].empty();
  }
  for (std::size_t f : p.order) {
    if (p.plan.changes[f]) ++summary.numberedFiles;
    for (std::size_t i = 0; i < p.files[f].statements.size(); ++i) {
      const HeldStatement& s = p.Statement(f, i);
      const int id = p.plan.ids[f][i];
      // A statement of a file that cannot be written may hold no ID.
      if (id != kNoId) (s.kind == SK_TRACE ? trace : log)[id] = true;
      ++(id == s.heldId ? summary.unchangedStatements : summary.numberedStatements);
    }
  }
  auto inUse = [](const std::array<bool, kIdSlots>& held, StatementKind kind) {
    const IdRange range = RangeOf(kind);
    return static_cast<int>(std::count(held.begin() + range.first, held.begin() + range.last + 1, true));
  };
  summary.trace.inUse = inUse(trace, SK_TRACE);
  summary.log.inUse = inUse(log, SK_LOG);
  return summary;
}

}  // namespace

bool HoldsPlaceholder(const Claims& claims, std::string_view relative, const HeldStatement& s) {
  if (s.kind != SK_LOG || s.heldId != kPlaceholder) return false;
  auto names = [&](const Claim& claim) { return claim.file == relative && claim.text == s.text; };
  const std::vector<Claim>& held = claims.log[kPlaceholder];
  return std::none_of(held.begin(), held.end(), names) &&
         std::none_of(claims.namedZero.begin(), claims.namedZero.end(), names);
}

Plan PlanIds(std::span<const FileToPlan> files, const Reservations& reserved, const Claims& claims) {
  Planning p{files, PathOrder(files), Holders{reserved.trace, reserved.log}, {}, {}};
  p.plan.ids.resize(files.size());
  p.plan.changes.assign(files.size(), false);
  KeepHeldIds(p, claims);
  if (GiveNewIds(p, claims)) p.plan.summary = Count(p, reserved);
  return std::move(p.plan);
}

std::string NewIdLine(std::span<const FileToPlan> files, const NewId& given, bool dryRun) {
  const FileToPlan& file = files[given.file];
  const HeldStatement& s = file.statements[given.statement];
  if (!given.heldBy.empty()) {
    std::string held = " is also held by " + given.heldBy;
    if (given.why == NewId::Why::kOnMainLine) held = " is held on the main line by " + given.heldBy;
    if (given.why == NewId::Why::kCommittedFirst) held += ", whose entry was committed first";
    return Place(file, s) + ": " + KindName(s.kind) + " " + IdText(s.heldId) + held +
           (dryRun ? "; this one would get " : "; this one gets ") + IdText(given.id) + ".\n";
  }
  if (dryRun) return Place(file, s) + ": " + KindName(s.kind) + " would get " + IdText(given.id) + "\n";
  return std::string();
}

}  // namespace velomark::stable
