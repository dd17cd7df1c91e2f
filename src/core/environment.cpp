// Reading the environment variables that q and q-history use.
#include "core/environment.h"

#include <cstdlib>

#include "core/base.h"
#include "core/messages.h"

extern char** environ;

const char* history_path_from(const char* history, const char* q_history) {
  return history != nullptr && *history != '\0' ? history : q_history;
}

const char* history_path_or_fail(const char* path) {
  if (path == nullptr || *path == '\0') fail(message::kHistoryNotSet);
  return path;
}

Environment read_environment() {
  // zsh and fish cannot export a variable named history, so their shell files export Q_HISTORY.
  // A shell file sets Q_UNRECORDED when the shell keeps the typed line out of its history.
  const char* const unrecorded = getenv("Q_UNRECORDED");
  return {history_path_from(getenv("history"), getenv("Q_HISTORY")),
          getenv("SHELL"),
          getenv("Q_RUNNING"),
          getenv("Q_ECHO"),
          environ,
          unrecorded != nullptr && *unrecorded != '\0',
          getenv("XDG_CONFIG_HOME"),
          getenv("HOME"),
          getenv("Q_SECRETS")};
}
