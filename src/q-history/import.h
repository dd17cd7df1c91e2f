// q-history import: fills q's new or empty history file with a shell's own history.
#pragma once

#include "core/environment.h"

/// q-history import with its arguments after the subcommand's name; yields the exit status.
int run_import(int argc, char** argv, const Environment& environment);
