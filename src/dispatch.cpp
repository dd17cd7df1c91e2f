// Recording the final command, then printing it or handing it to the shell.
#include "dispatch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "history.h"
#include "messages.h"
#include "tunables.h"
#include "visible.h"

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

int dispatch_command(RunState& state, Command command) {
  refuse_running_too_long(state, command.text);
  // Built before the append, so that a run that cannot build it records nothing.
  char** const environment =
      state.print_mode
          ? nullptr
          : environment_running(state.environment.entries, state.environment.running, command.text);
  append_history(state.history_buffer, command.text);
  if (!state.print_mode)
    run_command(state.edit_mode, state.environment.shell, command.text, environment);
  const int status = print_command(command.text);
  release_command(command);
  return status;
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
  if (state.print_mode && state.environment.running == nullptr) return;
  if (running_entry_size(state.environment.running, command) > kMaxCommandLength)
    fail(message::kRunningTooLong);
}

char** environment_running(char* const* entries, const char* running, const char* command) {
  size_t count = 0;
  while (entries != nullptr && entries[count] != nullptr)
    ++count;
  char** result = static_cast<char**>(alloc_or_die((count + 2) * sizeof(char*)));
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!is_running_entry(entries[i])) result[kept++] = entries[i];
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
