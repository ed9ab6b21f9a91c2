// The command's two numberings over a project on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "project/compile_db.h"
#include "project/exclude.h"
#include "project/project_files.h"
#include "records/journal.h"
#include "records/state_file.h"
#include "objects/object_reader.h"

namespace velomark::cli {
using project::CompilationDatabase;
using project::PathText;
using project::ProjectFiles;
using records::DatabaseSeen;
using records::State;

struct RunRequest {
  std::filesystem::path projectDir;  // absolute and normal
  std::optional<CompilationDatabase> database;  // for the IDE's numbering
  DatabaseSeen databaseSeen;
  // The database's sources that are not among `files`, with their objects, sorted.
  std::vector<std::pair<PathText, PathText>> otherObjects;
  ProjectFiles files;                // after exclusions
  std::optional<std::filesystem::path> map;  // none: no map
  bool check = false;
  std::optional<std::filesystem::path> stateFile;  // none: no state
  std::optional<State> state;                      // the last run's, when it can be trusted
  int jobs = 1;
  int healed = 0;             // files put back or removed after an interrupted run
  bool needsHealing = false;  // --check found a journal
  bool mapOnly = false;
  std::vector<std::pair<std::string, objects::IdNumbers>> reservedByFiles;  // --reserve       // plan silently and bring the map up to date, writing no source
};

void WriteStartMessage();


// The signal (SIGINT, SIGTERM) that asked the run to stop, or 0. A run asked to stop finishes the
// file it is replacing and ends before the next; the caller then exits as the signal says.
int StopSignal();

// The IDE build step's numbering; the exit status.
int RunRenumber(const RunRequest& request);
// The command's own numbering; the exit status.
int RunStable(const RunRequest& request);
// --restore, then the map brought up to what the sources hold.
int RunRestore(const RunRequest& request, const std::set<std::filesystem::path>& named, records::Journal& journal);

}  // namespace velomark::cli
