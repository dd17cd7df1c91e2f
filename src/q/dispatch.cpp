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

int print_command(const char* command) {
  if (puts(command) == EOF || fflush(stdout) != 0) {
    report(message::kStandardOutput, strerror(errno));
    return 1;
  }
  // On standard error, which stays on the terminal where a shell file takes the output.
  notice_control_characters_on(STDERR_FILENO, command);
  return 0;
}

[[noreturn]] void run_command(bool edit_mode, const char* shell, const char* command,
                              char** environment) {
  // In edit mode the command on the screen is already the last one shown.
  if (!edit_mode) {
    fprintf(stderr, "%s\n", command);
    notice_control_characters_on(STDERR_FILENO, command);
  }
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
  const int status = print_command(command.text);
  release_command(command);
  return status;
}
