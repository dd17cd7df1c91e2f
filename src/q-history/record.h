// q-history record: one typed command line, appended to q's history file as one whole line.
#pragma once

#include <string_view>

#include "core/environment.h"

/// True for a line that q's history never takes: one holding a newline, one of blanks only,
/// `exit` or `logout` alone (with a number, perhaps), and a line that runs `q-history forget`.
bool is_left_out_of_history(std::string_view line);
/// q-history record with its arguments after the subcommand's name (none: the line comes on
/// standard input; `--` and the line); yields the exit status.
int run_record(int argc, char** argv, const Environment& environment);
