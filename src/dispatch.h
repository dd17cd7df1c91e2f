// Recording the final command, then printing it or handing it to the shell.
#pragma once

#include "base.h"
#include "invocation.h"

/// Appends `command` (whose ownership it takes) to the history, then prints it (returns 0 or 1)
/// or runs it through the shell (does not return); first ends the run where
/// refuse_running_too_long does.
int dispatch_command(RunState& state, Command command);
/// Ends the run with "Q_RUNNING too long" when the entry Q_RUNNING=<running>COMMAND\n would pass
/// kMaxCommandLength: in run mode, and in print mode when Q_RUNNING is set.
void refuse_running_too_long(const RunState& state, const char* command);
/// A new environment for the shell that runs `command`: `entries` (none when null) without their
/// Q_RUNNING entries, then Q_RUNNING=<running>COMMAND\n (`running` may be null).
char** environment_running(char* const* entries, const char* running, const char* command);
