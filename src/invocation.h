// What q was started with: the program name, the arguments and the environment, decoded into the
// record of the run.
#pragma once

#include <cstdint>

#include "history.h"
#include "pass_over.h"

/// One `old:new` argument, split in place at its first colon.
struct Substitution {
  char* old_text;        ///< text before the first colon; may be empty
  char* new_text;        ///< text after the run of colons; may be empty or hold colons
  int32_t repeat_count;  ///< colons right after the first; applied repeat_count + 1 times
};

/// The environment variables q uses, read once at the top of the run; null when unset.
struct Environment {
  const char* history;  ///< `history`, or `Q_HISTORY` where that is unset or empty: the file
  const char* shell;    ///< `SHELL`: the shell that runs the final command
  const char* running;  ///< `Q_RUNNING`: the commands that enclosing runs are running
  char** entries;       ///< the whole environment, which the shell gets with Q_RUNNING extended
};

/// The one record of a run.
struct RunState {
  const char* program_name;  ///< last path component of argv[0], in place
  char command_char;         ///< first byte of program_name; marks our own invocations
  bool edit_mode;            ///< show the chosen command and read edit lines
  bool print_mode;           ///< print the final command instead of running it
  Substitution* substitutions;
  char** search_words;
  int32_t search_word_count;
  int32_t substitution_count;
  Environment environment;
  HistoryBuffer history_buffer;
  CommandSet passed_over;  ///< chosen commands that selection passes over
};

/// The history file's path: `history` when set and not empty, else `q_history` (may be null).
const char* history_path_from(const char* history, const char* q_history);
/// The process's environment, as q uses it.
Environment read_environment();
/// Sets program_name, command_char, edit_mode and print_mode from argv[0]; reads no byte past
/// the end of the name.
void decode_program_name(RunState& state, char* first_entry);
/// Splits argv[1..argc) into search words and substitutions, each in command-line order.
void classify_arguments(RunState& state, int argc, char** argv);
/// The part of `path` after its last '/', or `path` itself when it has none.
const char* last_path_component(const char* path);
