// Recording the final command, then printing it or handing it to the shell.
#pragma once

#include "core/base.h"
#include "q/history.h"
#include "q/invocation.h"

/// Appends `command` (whose ownership it takes) to `history`, then prints it (returns 0 or 1)
/// or runs it through the shell with Q_RUNNING extended (does not return); in print mode with
/// Q_RUNNING set, first ends the run with "Q_RUNNING too long" where that entry would not fit;
/// in print mode with Q_ECHO set and not empty, also shows it on standard error as run mode does.
int dispatch_command(const Invocation& invocation, HistoryBuffer& history, Command command);
