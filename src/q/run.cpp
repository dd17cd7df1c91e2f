// The run of q, in the order it goes: decode the invocation, select a command, review it in edit
// mode, dispatch it.
#include "q/run.h"

#include <cstdio>

#include "core/base.h"
#include "core/messages.h"
#include "q/dispatch.h"
#include "q/edit.h"
#include "q/history.h"
#include "q/pass_over.h"
#include "q/running.h"
#include "q/select.h"

int run_q(int argc, char** argv, const Environment& environment) {
  const Invocation invocation = decode_invocation(argc, argv, environment);
  Selection selection{};
  selection.history = unloaded_history(scan_search_for(invocation));
  load_history(selection.history, invocation.environment.history);
  add_running_commands(selection.passed_over, invocation.environment.running);
  // Edit lines are read a byte at a time from the descriptor itself, so that whatever follows
  // the accepted line is still there for the command that the shell runs.
  if (invocation.edit_mode) setvbuf(stdin, nullptr, _IONBF, 0);
  for (;;) {
    const Command chosen = select_command(invocation, selection);
    if (chosen.text == nullptr) fail(message::kCommandNotMatched);
    refuse_command_holding_newline(chosen.text);
    if (!invocation.edit_mode) return dispatch_command(invocation, selection.history, chosen);
    // Every run appends its command, so a history holds many copies of it: a go-back moves on to
    // another command. The copy is taken now, since the review releases the chosen command.
    pass_over_from_now_on(selection.passed_over, chosen.text);
    const ReviewResult review = review_command(stdin, stderr, chosen, invocation.command_char);
    if (review.outcome != ReviewOutcome::go_back)
      return dispatch_command(invocation, selection.history, review.command);
  }
}
