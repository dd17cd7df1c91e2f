// Recording the final command, then printing it or handing it to the shell.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "q.h"

const char* last_path_component(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

static int print_command(const char* command) {
  if (puts(command) == EOF || fflush(stdout) != 0) {
    perror("stdout");
    return 1;
  }
  return 0;
}

[[noreturn]] static void run_command(bool edit_mode, const char* command) {
  const char* shell = getenv("SHELL");
  // In edit mode the command on the screen is already the last one shown.
  if (!edit_mode) fprintf(stderr, "%s\n", command);
  if (shell == nullptr) shell = "/bin/sh";
  execl(shell, last_path_component(shell), "-c", command, static_cast<char*>(nullptr));
  perror(shell);
  exit(1);
}

int dispatch_command(RunState& state, const char* command) {
  append_history(state, command);
  if (state.print_mode) return print_command(command);
  run_command(state.edit_mode, command);
}
