// q-history, the helper that the shell files call: records a typed line, imports a shell's own
// history, forgets lines. It finds q's history file as q does.
#pragma once

#include "core/environment.h"

/// A subcommand: its arguments after its own name, and the environment; yields the status
/// (0 done, 1 refused or nothing done, 2 usage) or ends the process.
using HistoryToolCommand = int (*)(int argc, char** argv, const Environment& environment);

/// Runs q-history as `main` would: `argv[1]` names the subcommand; yields the exit status.
int run_history_tool(int argc, char** argv, const Environment& environment);
