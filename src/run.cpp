// The run of q, in the order it goes: decode the invocation, select a command, review it in edit
// mode, dispatch it.
#include "run.h"

#include <cstdio>

#include "base.h"
#include "dispatch.h"
#include "edit.h"
#include "messages.h"
#include "pass_over.h"
#include "select.h"

int run_q(int argc, char** argv, const Environment& environment) {
  if (argc < 1 || argv[0] == nullptr || *last_path_component(argv[0]) == '\0')
    fail(message::kEmptyProgramName);
  RunState state{};
  state.environment = environment;
  state.history_buffer = unloaded_history();
  add_running_commands(state.passed_over, environment.running);
  decode_program_name(state, argv[0]);
  classify_arguments(state, argc, argv);
  // Edit lines are read a byte at a time from the descriptor itself, so that whatever follows
  // the accepted line is still there for the command that the shell runs.
  if (state.edit_mode) setvbuf(stdin, nullptr, _IONBF, 0);
  for (;;) {
    const Command chosen = select_command(state);
    if (chosen.text == nullptr) fail(message::kCommandNotMatched);
    refuse_command_holding_newline(chosen.text);
    if (!state.edit_mode) return dispatch_command(state, chosen);
    // Every run appends its command, so a history holds many copies of it: a go-back moves on to
    // another command. The copy is taken now, since the review releases the chosen command.
    pass_over_from_now_on(state.passed_over, chosen.text);
    const ReviewResult review = review_command(stdin, stderr, chosen, state.command_char);
    if (review.outcome != ReviewOutcome::go_back) return dispatch_command(state, review.command);
  }
}
