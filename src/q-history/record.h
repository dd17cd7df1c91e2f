// q-history record: one typed command line, appended to q's history file as one whole line.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/environment.h"

/// True for a line that q's history never takes: one holding a newline, one of blanks only,
/// `exit` or `logout` alone (with a number, perhaps), and a line that runs `q-history forget`.
bool is_left_out_of_history(std::string_view line);
/// Records the `length` bytes at `block + 1` (`block` has `length + 2` bytes, the first and last
/// spare) as q-history record does, reporting what it reports, but yields the exit status instead
/// of ending the run: 0 recorded or left out, 1 refused or failed.
int record_line(char* block, size_t length, const Environment& environment);
/// q-history record with its arguments after the subcommand's name (none: the line comes on
/// standard input; `--` and the line); yields the exit status.
int run_record(int argc, char** argv, const Environment& environment);
