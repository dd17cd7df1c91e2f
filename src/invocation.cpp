// Decoding the program name, the arguments and the environment.
#include "invocation.h"

#include <cstdlib>
#include <cstring>

#include "base.h"

extern char** environ;

const char* history_path_from(const char* history, const char* q_history) {
  return history != nullptr && *history != '\0' ? history : q_history;
}

Environment read_environment() {
  // zsh and fish cannot export a variable named history, so their shell files export Q_HISTORY.
  return {history_path_from(getenv("history"), getenv("Q_HISTORY")), getenv("SHELL"),
          getenv("Q_RUNNING"), environ};
}

const char* last_path_component(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void decode_program_name(RunState& state, char* first_entry) {
  const char* name = last_path_component(first_entry);
  state.program_name = name;
  state.command_char = name[0];
  // Each byte is read only when the one before it is not the terminator.
  const char second = name[0] != '\0' ? name[1] : '\0';
  const char third = second != '\0' ? name[2] : '\0';
  if (second != '\0' && second == name[0]) {
    state.edit_mode = true;
    state.print_mode = third == 'p';
  } else {
    state.print_mode = second == 'p';
  }
}

namespace {

void classify_argument(RunState& state, char* argument) {
  char* colon = strchr(argument, ':');
  if (colon == nullptr) {
    state.search_words[state.search_word_count++] = argument;
    return;
  }
  *colon = '\0';
  const size_t repeats = strspn(colon + 1, ":");
  state.substitutions[state.substitution_count++] = {argument, colon + 1 + repeats,
                                                     static_cast<int32_t>(repeats)};
}

}  // namespace

void classify_arguments(RunState& state, int argc, char** argv) {
  if (argc <= 1) return;
  const size_t slots = static_cast<size_t>(argc - 1);
  state.substitutions = static_cast<Substitution*>(alloc_or_die(slots * sizeof(Substitution)));
  state.search_words = static_cast<char**>(alloc_or_die(slots * sizeof(char*)));
  for (int i = 1; i < argc; ++i)
    classify_argument(state, argv[i]);
}
