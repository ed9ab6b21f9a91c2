// The table of the subcommands: for each, its name, its usage line and paragraph, its parser and runner.
#include "cli/subcommands.h"

#include <cstring>

#include "cli/decode.h"
#include "cli/merge_map.h"

namespace velomark::cli {
namespace {

// Rows stand in the order in which the usage text lists them. Each runner dereferences the one
// member of Options that belongs to its subcommand, without a check, so it may run only on what
// the same row's parser returned. The lambdas capture nothing, which lets them convert to the
// plain function pointer in `run`.
const Subcommand kSubcommands[] = {
    {"merge-map", "merge-map BASE OURS THEIRS",
     "merge-map is a merge driver for git: it writes into OURS the entries of both OURS and THEIRS, less\n"
     "those of BASE that one side deleted, so that a merge never stops on the ID map. To use it, put\n"
     "\"velomark-ids.json merge=velomark\" in .gitattributes and run\n"
     "git config merge.velomark.driver 'velomark merge-map %O %A %B'\n",
     ParseMergeMap, [](const Options& options) { return RunMergeMap(*options.mergeMap); }},
    {"decode", "decode [--map FILE] [--format words|text] [--json] [--trust-map] [CAPTURE...]",
     "decode prints the statement of each record of the captures (default: standard input, read as it\n"
     "arrives): 32-bit little-endian words as the example's trace port writes them, or with --format text\n"
     "the same as numbers; --json prints a JSON object per record. When a capture names another map\n"
     "than FILE (default: the project's), the version with its fingerprint is looked for in every ref of\n"
     "git. Records decoded by FILE when neither it nor a version is the capture's map exit with 1, unless\n"
     "--trust-map is given.\n",
     ParseDecode, [](const Options& options) { return RunDecode(*options.decode); }},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count changed, and it stays
// valid because the table has static storage.
std::span<const Subcommand> Subcommands() { return kSubcommands; }

// Compares whole names, case included: "decode" gives the second row, "dec" or "Decode" null.
// `name` itself must not be null, since strcmp reads it.
const Subcommand* FindSubcommand(const char* name) {
  for (const Subcommand& subcommand : kSubcommands)
    if (std::strcmp(subcommand.name, name) == 0) return &subcommand;
  return nullptr;
}

}  // namespace velomark::cli
