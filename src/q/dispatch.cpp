// Recording the final command, then printing it or handing it to the shell.
#include "q/dispatch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/secret_rule.h"
#include "core/visible.h"
#include "q/running.h"

namespace {

// Shows the final command on standard error as run mode does: not in edit mode, which has
// shown it last already.
void echo_command(bool edit_mode, const char* command) {
  if (!edit_mode) show_command(stderr, command, stderr);
}

// With `echoed`, standard error gets what run mode would give it; without, the notice alone
// goes there, which stays on the terminal where a caller takes the output.
int print_command(const char* command, bool edit_mode, bool echoed) {
  if (!show_command(stdout, command, echoed ? nullptr : stderr)) {
    report(message::kStandardOutput, strerror(errno));
    return 1;
  }
  if (echoed) echo_command(edit_mode, command);
  return 0;
}

[[noreturn]] void run_command(bool edit_mode, const char* shell, const char* command,
                              char** environment) {
  echo_command(edit_mode, command);
  if (shell == nullptr) shell = "/bin/sh";
  char* const argv[] = {const_cast<char*>(last_path_component(shell)), const_cast<char*>("-c"),
                        const_cast<char*>(command), nullptr};
  execve(shell, argv, environment);
  fail_with_errno(shell);
}

}  // namespace

int dispatch_command(const Invocation& invocation, HistoryBuffer& history, Command command) {
  const Environment& environment = invocation.environment;
  // A printed command runs nested only where a wrapper runs it, and wrappers set Q_RUNNING: the
  // wrapper hands its shell the extended entry, which must fit. In run mode the platform decides.
  if (invocation.print_mode && environment.running != nullptr &&
      !running_entry_fits(environment.running, command.text))
    fail(message::kRunningTooLong);
  // Built before the append, so that a run that cannot build it records nothing.
  char** const shell_environment =
      invocation.print_mode
          ? nullptr
          : environment_running(environment.entries, environment.running, command.text);
  // A line that the shell kept out of its own history leaves no trace in this one either; a
  // command that holds a secret runs or prints all the same, but stays out of the history. The
  // secret rule is read only here, so that a run that appends nothing never pays for it.
  if (environment.unrecorded) {
    close_history(history);
  } else {
    const LoadedSecretRule secrets = load_secret_rule(environment);
    if (secret_under_rule(command.text, secrets.rule) == SecretKind::none) {
      append_history(history, command.text);
    } else {
      close_history(history);
    }
    free(secrets.words.data);
  }
  if (!invocation.print_mode)
    run_command(invocation.edit_mode, environment.shell, command.text, shell_environment);
  const bool echoed = environment.echo != nullptr && environment.echo[0] != '\0';
  const int status = print_command(command.text, invocation.edit_mode, echoed);
  release_command(command);
  return status;
}
