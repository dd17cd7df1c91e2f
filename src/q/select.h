// Selection: the next older line that qualifies, and the command it gives.
#pragma once

#include "core/base.h"
#include "core/search.h"
#include "q/history.h"
#include "q/invocation.h"
#include "q/pass_over.h"

/// What a run holds while it selects: the history window and the commands passed over.
struct Selection {
  HistoryBuffer history;
  CommandSet passed_over;  ///< chosen commands that selection passes over
};

/// How the scan searches for `invocation`'s key text: the best that runs here, asked of the
/// processor only when there is a key text to search for.
SearchSetting scan_search_for(const Invocation& invocation);

/// Yields the next older line that is not a self-invocation and holds the key text, cut in place
/// and valid until the next call; null when none is left. The key text, which every qualifying
/// line holds, is the longest search word, else the first substitution's old text.
char* next_candidate_line(const Invocation& invocation, HistoryBuffer& history);
/// True when `command_char` stands at a command position anywhere in `line`.
bool is_self_invocation(const char* line, char command_char);
/// True when every search word occurs in `line`.
bool matches_search_words(const Invocation& invocation, const char* line);
/// Ends the run with "command holds a newline" when `command` holds one: a history line is one
/// command, and a newline would record it as two.
void refuse_command_holding_newline(const char* command);
/// The command of the next older qualifying line of the loaded history that is not in
/// selection.passed_over; no command once the history is exhausted.
Command select_command(const Invocation& invocation, Selection& selection);
