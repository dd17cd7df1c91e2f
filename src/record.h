// q-history record.
#pragma once

#include "invocation.h"

/// q-history record with its arguments after the subcommand's name; yields the exit status.
int run_record(int argc, char** argv, const Environment& environment);
