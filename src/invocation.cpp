// Decoding the program name and arguments, and the selection loop that drives a run.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "q.h"

void* alloc_or_die(size_t size) {
  void* block = malloc(size);
  if (block == nullptr) {
    perror("malloc");
    exit(1);
  }
  return block;
}

void die_with_message(std::string_view message) {
  // One write, so that the message cannot interleave with another process's output.
  ssize_t unused = write(STDERR_FILENO, message.data(), message.size());
  (void)unused;
  exit(1);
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

static void classify_argument(RunState& state, char* argument) {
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

void classify_arguments(RunState& state, int argc, char** argv) {
  if (argc <= 1) return;
  const size_t slots = static_cast<size_t>(argc - 1);
  state.substitutions = static_cast<Substitution*>(alloc_or_die(slots * sizeof(Substitution)));
  state.search_words = static_cast<char**>(alloc_or_die(slots * sizeof(char*)));
  for (int i = 1; i < argc; ++i)
    classify_argument(state, argv[i]);
}

// The chosen command of the next qualifying line, or null when the history is exhausted.
static const char* select_command(RunState& state) {
  for (;;) {
    load_history(state);
    char* line = next_candidate_line(state);
    if (line == nullptr) return nullptr;
    if (!matches_search_words(state, line)) continue;
    const char* chosen = apply_substitutions(state, line);
    if (chosen == nullptr) continue;
    if (!holds_command(state.passed_over, chosen)) return chosen;
    if (chosen != line) free(const_cast<char*>(chosen));
  }
}

int run_q(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr || *last_path_component(argv[0]) == '\0')
    die_with_message("empty program name\n");
  RunState state{};
  state.history_buffer.file = -1;
  state.running = getenv("Q_RUNNING");
  add_running_commands(state.passed_over, state.running);
  decode_program_name(state, argv[0]);
  classify_arguments(state, argc, argv);
  // Edit lines are read a byte at a time from the descriptor itself, so that whatever follows
  // the accepted line is still there for the command that the shell runs.
  if (state.edit_mode) setvbuf(stdin, nullptr, _IONBF, 0);
  for (;;) {
    const char* chosen = select_command(state);
    if (chosen == nullptr) die_with_message("command not matched\n");
    if (!state.edit_mode) return dispatch_command(state, chosen);
    const ReviewResult review = review_command(stdin, stderr, chosen, state.command_char);
    if (review.outcome != ReviewOutcome::go_back) return dispatch_command(state, review.command);
    // Every run appends its command, so a history holds many copies of it: going back moves on
    // to another one.
    pass_over_from_now_on(state.passed_over, chosen);
  }
}
