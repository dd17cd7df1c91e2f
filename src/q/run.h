// The run of q: decode, select, review, dispatch.
#pragma once

#include "q/invocation.h"

/// Runs q as `main` would, with `environment` as the process's: decodes argv, selects, reviews
/// and dispatches; returns the status or ends the process.
int run_q(int argc, char** argv, const Environment& environment);
