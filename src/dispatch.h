// Recording the final command, then printing it or handing it to the shell.
#pragma once

#include "base.h"
#include "invocation.h"

/// Appends `command` (whose ownership it takes) to the history, then prints it (returns 0 or 1)
/// or runs it through the shell (does not return).
int dispatch_command(RunState& state, Command command);
