// The environment variables that q and q-history read, read once at the top of the run.
#pragma once

/// The environment variables q uses; each null (or false) when unset.
struct Environment {
  const char* history;      ///< `history`, or `Q_HISTORY` where that is unset or empty: the file
  const char* shell;        ///< `SHELL`: the shell that runs the final command
  const char* running;      ///< `Q_RUNNING`: the commands that enclosing runs are running
  const char* echo;         ///< `Q_ECHO`: print mode also shows the command, as run mode does
  char** entries;           ///< the whole environment, which the shell gets with Q_RUNNING extended
  bool unrecorded;          ///< `Q_UNRECORDED` set and not empty: the typed line is kept out
  const char* config_home;  ///< `XDG_CONFIG_HOME`: where the user's secret words are looked for
  const char* home;         ///< `HOME`: ~/.config stands for an unset or relative config home
  const char* secrets;      ///< `Q_SECRETS`: `off` turns the built-in secret detector off
};

/// The history file's path: `history` when set and not empty, else `q_history` (may be null).
const char* history_path_from(const char* history, const char* q_history);
/// `path` itself, when it names a file; ends the run with "$history not set" when it is null or
/// empty.
const char* history_path_or_fail(const char* path);
/// The process's environment, as q uses it.
Environment read_environment();
