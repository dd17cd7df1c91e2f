// Selection: the next older line that qualifies, and the command it gives.
#pragma once

#include "base.h"
#include "invocation.h"

/// Yields the next older line that is not a self-invocation and holds the key text, cut in place
/// and valid until the next call; null when none is left. The key text, which every qualifying
/// line holds, is the longest search word, else the first substitution's old text.
char* next_candidate_line(RunState& state);
/// True when `command_char` stands at a command position anywhere in `line`.
bool is_self_invocation(const char* line, char command_char);
/// True when every search word occurs in `line`.
bool matches_search_words(const RunState& state, const char* line);
/// The line rewritten by every substitution (owned), the line itself when there is none
/// (borrowed), or no command when an old text is missing; exits with "command too long" when a
/// result would pass kMaxCommandLength.
Command apply_substitutions(const RunState& state, const char* line);
/// Ends the run with "command holds a newline" when `command` holds one: a history line is one
/// command, and a newline would record it as two.
void refuse_command_holding_newline(const char* command);
/// Loads the history when it is not yet, and yields the command of the next older qualifying
/// line that is not in state.passed_over; no command once the history is exhausted.
Command select_command(RunState& state);
