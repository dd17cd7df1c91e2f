// Q_RUNNING: the commands that enclosing runs are running, each followed by a newline. A run
// hands the shell this value with its own command added, so that a q inside that command passes
// over the commands of every run that encloses it.
#pragma once

#include "q/pass_over.h"

/// Adds the commands of a Q_RUNNING value (none when null): each is followed by a newline, and
/// bytes after the last newline are one more.
void add_running_commands(CommandSet& set, const char* running);
/// True when the entry Q_RUNNING=<running><command>\n that environment_running composes has at
/// most kMaxCommandLength bytes (`running` may be null).
bool running_entry_fits(const char* running, const char* command);
/// A new environment for the shell that runs `command`: `entries` (none when null) without their
/// Q_RUNNING and Q_UNRECORDED entries, then Q_RUNNING=<running><command>\n, with a newline after a
/// `running` (may be null) that does not end with one.
char** environment_running(char* const* entries, const char* running, const char* command);
