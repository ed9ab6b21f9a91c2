// What the command asks of the operating system before it runs: sound standard streams, stop
// signals that only ask the run to end, and arguments in the narrow text that paths are made of.
#pragma once

#include "platform/native_path.h"  // SystemNormal and EnginePath, which lived here

namespace velomark {

// `onStop` is called with SIGINT or SIGTERM when the user or the system asks the command to stop.
// On Windows the arguments are replaced by the command line's own UTF-16 words in UTF-8, which is
// what std::filesystem takes narrow text for there; elsewhere they stay bytes.
void PrepareProcess(int& argc, char**& argv, void (*onStop)(int));

// From here on SIGINT and SIGTERM also break off a call that waits (a read of a quiet pipe, an
// open of a FIFO that no one writes): for a command that has nothing half done to finish. Where
// there are no such signals, nothing.
void StopSignalsInterruptWaits();
// Whether SIGINT or SIGTERM (Ctrl-C on Windows) has come.
bool StopSignalArrived();

// True where build tools write their command lines for the C runtime's splitting, backslashes and
// all (Windows); elsewhere for sh.
bool CommandLinesForCRuntime();

// The processors the process may run on: its affinity, as taskset or a container's cpuset leave
// it; all of the machine's where that cannot be asked.
int UsableProcessors();

}  // namespace velomark
