// --restore: each listed file that has a ".bak" exchanges texts with it, so that a second
// --restore undoes the first.
#pragma once

#include <filesystem>
#include <set>

#include "records/journal.h"
#include "project/project_files.h"

namespace velomark::records {

// Ends the restore (RunFailure) where `file`, its backup or its folder cannot be looked at for a
// reason other than not being there (a disk that fails): what an exchange would do is not known.
// Called for every file before the first exchange, so that such a restore does nothing at all.
void RefuseWhatCannotBeLookedAt(const std::filesystem::path& file);

// Exchanges each of `files` that has a backup with it. `named` are the files the user listed one by
// one: those without a backup are each named in a line. Exchanges are recorded in `journal`. The
// exit status: 0 when every exchange worked.
// `only`, when given, are the files to exchange, by path; the others are left alone. Throws
// RunFailure as RefuseWhatCannotBeLookedAt does, before anything is exchanged.
int ExchangeWithBackups(const project::ProjectFiles& files, const std::set<std::filesystem::path>& named,
                        const std::set<std::filesystem::path>* only, Journal& journal);

}  // namespace velomark::records
