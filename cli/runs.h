// The command's runs over a project on disk: the IDE build step's numbering as it is, the
// command's own, which keeps IDs, and --restore.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "objects/object_reader.h"
#include "platform/thread_pool.h"
#include "project/compile_db.h"
#include "project/project_files.h"
#include "records/journal.h"
#include "records/state.h"

namespace velomark::cli {

// What the user asked of the run, resolved.
struct RunSettings {
  std::filesystem::path projectDir;               // absolute and normal
  std::optional<std::filesystem::path> map;       // none: no map
  std::string mapName;                            // as messages name the map
  std::optional<std::filesystem::path> idHeader;  // the C header of the map's fingerprint
  bool check = false;
  bool mapOnly = false;      // plan silently and bring the map up to date, writing no source
  bool mapRestored = false;  // the map was put back as it was before the run undone: left as it is
  int jobs = 1;
};

// What the run starts from: the project's files and what is known of the IDs around them.
struct ProjectInputs {
  project::ProjectFiles files;                           // after exclusions
  std::optional<project::CompilationDatabase> database;  // for the IDE's numbering
  records::DatabaseSeen databaseSeen;
  records::IgnoresSeen ignores;        // what git ignores, left out of `files` but for files named
  records::OtherObjects otherObjects;  // the database's sources not among `files`, with their objects, sorted
  std::vector<std::pair<std::string, objects::IdNumbers>> reservedByFiles;  // --reserve
  std::vector<std::pair<std::string, objects::IdNumbers>> images;           // --image, checked against the map
  int healed = 0;             // files put back or removed after an interrupted run
  bool needsHealing = false;  // --check found a journal
};

void WriteStartMessage();

// A run's tables of every file, and its pool, left for the process's end: freeing 100,000 paths
// one by one costs a no-op run a tenth of its time, and joining the pool's threads as much as its
// map; the system takes the memory and the threads back at once. The list keeps them reachable,
// so that leak checkers do not count them.
template <class T, class... Args>
T& KeptToTheEnd(Args&&... args) {
  static std::vector<std::shared_ptr<void>>* kept = new std::vector<std::shared_ptr<void>>;
  auto owned = std::make_shared<T>(std::forward<Args>(args)...);
  kept->push_back(owned);
  return *owned;
}

// The signal (SIGINT, SIGTERM) that asked the run to stop, or 0. A run asked to stop finishes the
// file it is replacing and ends before the next; the caller then exits as the signal says.
int StopSignal();

// Each run records its replacements in `journal` when one is given; the exit status.
// The IDE build step's numbering.
int RunRenumber(const ProjectInputs& inputs, records::Journal* journal);
// The command's own numbering.
int RunStable(const RunSettings& settings, const ProjectInputs& inputs, const records::RunState& state,
              ThreadPool& pool, records::Journal* journal);
// --restore, then the map brought up to what the sources hold. `named` are the files the user
// listed one by one.
int RunRestore(const RunSettings& settings, const ProjectInputs& inputs, const records::RunState& state,
               ThreadPool& pool, const std::set<std::filesystem::path>& named, bool lastRunOnly,
               records::Journal& journal);

}  // namespace velomark::cli
