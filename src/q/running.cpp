// Q_RUNNING: reading the commands it names, and composing the value the shell gets.
#include "q/running.h"

#include <cstring>
#include <string_view>

#include "core/base.h"
#include "q/command_length.h"

namespace {

constexpr std::string_view kRunningPrefix = "Q_RUNNING=";
// Said of the line typed at the prompt, not of the lines that the command types later.
constexpr std::string_view kUnrecordedPrefix = "Q_UNRECORDED=";

bool has_prefix(const char* entry, std::string_view prefix) {
  return strncmp(entry, prefix.data(), prefix.size()) == 0;
}

// True for the entries that the shell gets in a form of this run's own, or not at all.
bool is_replaced_entry(const char* entry) {
  return has_prefix(entry, kRunningPrefix) || has_prefix(entry, kUnrecordedPrefix);
}

// True when a newline must follow `running` before another command: the last command it names
// would run into the next one otherwise.
bool lacks_final_newline(const char* running, size_t size) {
  return size > 0 && running[size - 1] != '\n';
}

// Bytes of the entry Q_RUNNING=<running><command>\n, without its NUL.
size_t running_entry_size(const char* running, const char* command) {
  const size_t running_size = running != nullptr ? strlen(running) : 0;
  return kRunningPrefix.size() + running_size +
         (lacks_final_newline(running, running_size) ? 1 : 0) + strlen(command) + 1;
}

}  // namespace

void add_running_commands(CommandSet& set, const char* running) {
  if (running == nullptr) return;
  for (const char* start = running; *start != '\0';) {
    const char* newline = strchr(start, '\n');
    const size_t size = newline != nullptr ? static_cast<size_t>(newline - start) : strlen(start);
    add_command(set, {start, size});
    start += newline != nullptr ? size + 1 : size;
  }
}

bool running_entry_fits(const char* running, const char* command) {
  return running_entry_size(running, command) <= kMaxCommandLength;
}

char** environment_running(char* const* entries, const char* running, const char* command) {
  size_t count = 0;
  while (entries != nullptr && entries[count] != nullptr)
    ++count;
  char** result = static_cast<char**>(alloc_or_die((count + 2) * sizeof(char*)));
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!is_replaced_entry(entries[i])) result[kept++] = entries[i];
  }
  const size_t size = running_entry_size(running, command);
  char* entry = static_cast<char*>(alloc_or_die(size + 1));
  char* end = stpcpy(entry, kRunningPrefix.data());
  if (running != nullptr) {
    const char* const value = end;
    end = stpcpy(end, running);
    if (lacks_final_newline(value, static_cast<size_t>(end - value))) *end++ = '\n';
  }
  end = stpcpy(end, command);
  *end++ = '\n';
  *end = '\0';
  result[kept++] = entry;
  result[kept] = nullptr;
  return result;
}
