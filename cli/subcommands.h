// The command's subcommands, `velomark NAME ...`, one row each. A new subcommand is a row here, its
// parser and runner in a file of its own (as cli/decode.cpp), and its part of the manual page.
#pragma once

#include <span>

#include "cli/options.h"

namespace velomark::cli {

struct Subcommand {
  const char* name;
  const char* usage;  // its line under "Usage:", after "velomark "
  const char* help;   // its paragraph of the usage text
  // Reads argv[2] on; throws CommandError for bad usage.
  Options (*parse)(int argc, char** argv);
  // The exit status. It runs after --help and --version are answered, without the project's lock.
  int (*run)(const Options& options);
};

// In the usage text's order.
std::span<const Subcommand> Subcommands();

// None where `name` names no subcommand.
const Subcommand* FindSubcommand(const char* name);

}  // namespace velomark::cli
