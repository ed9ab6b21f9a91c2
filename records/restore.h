// --restore: each listed file that has a ".bak" exchanges texts with it, so that a second
// --restore undoes the first.
#pragma once

#include <filesystem>
#include <set>

#include "records/journal.h"
#include "project/project_files.h"

namespace velomark::records {

// Exchanges each of `files` that has a backup with it. `named` are the files the user listed one by
// one: those without a backup are each named in a line. Exchanges are recorded in `journal`. The
// exit status: 0 when every exchange worked.
// `only`, when given, are the files to exchange, by path; the others are left alone.
int ExchangeWithBackups(const project::ProjectFiles& files, const std::set<std::filesystem::path>& named,
                        const std::set<std::filesystem::path>* only, Journal& journal);

}  // namespace velomark::records
