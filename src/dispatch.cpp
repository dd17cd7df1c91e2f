// Recording the final command, then printing it or handing it to the shell.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "q.h"

extern char** environ;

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

[[noreturn]] static void run_command(bool edit_mode, const char* command, char** environment) {
  const char* shell = getenv("SHELL");
  // In edit mode the command on the screen is already the last one shown.
  if (!edit_mode) fprintf(stderr, "%s\n", command);
  if (shell == nullptr) shell = "/bin/sh";
  char* const argv[] = {const_cast<char*>(last_path_component(shell)), const_cast<char*>("-c"),
                        const_cast<char*>(command), nullptr};
  execve(shell, argv, environment);
  perror(shell);
  exit(1);
}

int dispatch_command(RunState& state, const char* command) {
  refuse_running_too_long(state, command);
  if (state.print_mode) {
    append_history(state, command);
    return print_command(command);
  }
  // Built before the append, so that a run that cannot build it records nothing.
  char** environment = environment_running(environ, state.running, command);
  append_history(state, command);
  run_command(state.edit_mode, command, environment);
}

// Q_RUNNING: the commands that enclosing runs are running, each followed by a newline. A run
// passes it on to the shell with its own command added, so that a q inside that command passes
// over the commands of every run that encloses it.

namespace {

constexpr std::string_view kRunningPrefix = "Q_RUNNING=";

bool is_running_entry(const char* entry) {
  return strncmp(entry, kRunningPrefix.data(), kRunningPrefix.size()) == 0;
}

// Bytes of the entry Q_RUNNING=<running>COMMAND\n, without its NUL.
size_t running_entry_size(const char* running, const char* command) {
  return kRunningPrefix.size() + (running != nullptr ? strlen(running) : 0) + strlen(command) + 1;
}

}  // namespace

void refuse_running_too_long(const RunState& state, const char* command) {
  // Printed commands run nested only where a wrapper runs them, and wrappers set the variable.
  if (state.print_mode && state.running == nullptr) return;
  if (running_entry_size(state.running, command) > kMaxCommandLength)
    die_with_message("Q_RUNNING too long\n");
}

char** environment_running(char* const* environment, const char* running, const char* command) {
  size_t count = 0;
  while (environment[count] != nullptr)
    ++count;
  char** result = static_cast<char**>(alloc_or_die((count + 2) * sizeof(char*)));
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!is_running_entry(environment[i])) result[kept++] = environment[i];
  }
  const size_t size = running_entry_size(running, command);
  char* entry = static_cast<char*>(alloc_or_die(size + 1));
  char* end = stpcpy(entry, kRunningPrefix.data());
  if (running != nullptr) end = stpcpy(end, running);
  end = stpcpy(end, command);
  *end++ = '\n';
  *end = '\0';
  result[kept++] = entry;
  result[kept] = nullptr;
  return result;
}
