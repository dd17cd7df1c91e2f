// q-history forget.
#pragma once

#include "invocation.h"

/// q-history forget with its arguments after the subcommand's name; yields the exit status.
int run_forget(int argc, char** argv, const Environment& environment);
