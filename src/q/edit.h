// The edit line: the shown command edited column by column by a line typed under it.
#pragma once

#include <cstdio>

#include "core/base.h"

/// What one edit pass, or a whole review, ends with; only a pass ends with not_used (an edit
/// line that held a control character).
enum class ReviewOutcome { accept, go_back, edited, not_used };

/// An edit pass's or a review's outcome, with the accepted or edited command (none on go-back).
struct ReviewResult {
  ReviewOutcome outcome;
  Command command;
};

/// Runs edit passes from `chosen`, whose ownership it takes, until one accepts the command shown
/// last (yielded, with its ownership) or asks to go back (every command released); exits with 1
/// at the end of `in`, and with "command too long" past kMaxCommandLength.
ReviewResult review_command(FILE* in, FILE* out, Command chosen, char command_char);
/// Shows `shown` on `out`, then applies one edit line read from `in`: accept (`shown`,
/// borrowed), go_back, the edited command in a new buffer (owned), or not_used (`shown`,
/// borrowed) after a notice on `out` when the line held a control byte; exits as review_command.
ReviewResult apply_edit_line(FILE* in, FILE* out, const char* shown, char command_char);
