// Recording the final command, then printing it or handing it to the shell.
#include "dispatch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "history.h"
#include "messages.h"

namespace {

int print_command(const char* command) {
  if (puts(command) == EOF || fflush(stdout) != 0) {
    report(message::kStandardOutput, strerror(errno));
    return 1;
  }
  return 0;
}

[[noreturn]] void run_command(bool edit_mode, const char* shell, const char* command) {
  // In edit mode the command on the screen is already the last one shown.
  if (!edit_mode) fprintf(stderr, "%s\n", command);
  if (shell == nullptr) shell = "/bin/sh";
  execl(shell, last_path_component(shell), "-c", command, static_cast<char*>(nullptr));
  fail_with_errno(shell);
}

}  // namespace

int dispatch_command(RunState& state, Command command) {
  append_history(state.history_buffer, command.text);
  if (!state.print_mode) run_command(state.edit_mode, state.environment.shell, command.text);
  const int status = print_command(command.text);
  release_command(command);
  return status;
}
