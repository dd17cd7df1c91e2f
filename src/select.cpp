// Selection: the backward scan, the self-invocation filter, search words and substitutions.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "q.h"

namespace {

bool is_blank(unsigned char byte) {
  return byte == ' ' || byte == '\t';
}

// Bytes after which, blanks aside, a word is in command position.
bool is_command_position_byte(unsigned char byte) {
  switch (byte) {
    case '(':
    case ')':
    case '/':
    case '@':
    case '`':
    case '{':
    case '|':
      return true;
    default:
      return false;
  }
}

[[noreturn]] void die_command_too_long() {
  die_with_message("command too long\n");
}

// `working` with `old_size` bytes at `at` replaced by `replacement`, in a new buffer.
char* replace_at(std::string_view working, size_t at, size_t old_size,
                 std::string_view replacement) {
  const size_t size = working.size() - old_size + replacement.size();
  if (size > kMaxCommandLength) die_command_too_long();
  char* result = static_cast<char*>(alloc_or_die(size + 1));
  memcpy(result, working.data(), at);
  memcpy(result + at, replacement.data(), replacement.size());
  const size_t tail = at + old_size;
  memcpy(result + at + replacement.size(), working.data() + tail, working.size() - tail);
  result[size] = '\0';
  return result;
}

// The last newline in [begin, end), or null. The search goes back a window at a time, so that
// its cost follows the distance to that newline even where memrchr's range is checked whole.
char* last_newline_before(char* begin, char* end) {
  constexpr size_t kWindow = 4096;
  while (end != begin) {
    const size_t size = std::min(kWindow, static_cast<size_t>(end - begin));
    if (void* found = memrchr(end - size, '\n', size)) return static_cast<char*>(found);
    end -= size;
  }
  return nullptr;
}

}  // namespace

bool is_self_invocation(const char* line, char command_char) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(line);
  const auto wanted = static_cast<unsigned char>(command_char);
  for (size_t i = 0; bytes[i] != '\0'; ++i) {
    if (bytes[i] != wanted) continue;
    size_t before = i;
    while (before > 0 && is_blank(bytes[before - 1]))
      --before;
    if (before == 0 || is_command_position_byte(bytes[before - 1])) return true;
  }
  return false;
}

char* next_candidate_line(RunState& state) {
  HistoryBuffer& history = state.history_buffer;
  char* const sentinel = history.text - 1;
  while (history.cursor != sentinel) {
    char* newline = last_newline_before(history.text, history.cursor);
    history.cursor = newline != nullptr ? newline : sentinel;
    *history.cursor = '\0';
    char* line = history.cursor + 1;
    if (!is_self_invocation(line, state.command_char)) return line;
  }
  return nullptr;
}

size_t find_occurrence(std::string_view text, std::string_view pattern) {
  if (text.size() < pattern.size()) return std::string_view::npos;
  if (pattern.empty()) return 0;
  const void* found = memmem(text.data(), text.size(), pattern.data(), pattern.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<size_t>(static_cast<const char*>(found) - text.data());
}

bool matches_search_words(const RunState& state, const char* line) {
  const std::string_view candidate(line);
  for (int32_t i = 0; i < state.search_word_count; ++i) {
    if (find_occurrence(candidate, state.search_words[i]) == std::string_view::npos) return false;
  }
  return true;
}

const char* apply_substitutions(const RunState& state, const char* line) {
  std::string_view working(line);
  char* owned = nullptr;  // the working line's buffer once a rewrite has made one
  for (int32_t i = 0; i < state.substitution_count; ++i) {
    const Substitution& substitution = state.substitutions[i];
    const std::string_view old_text(substitution.old_text);
    const std::string_view new_text(substitution.new_text);
    size_t at = find_occurrence(working, old_text);
    if (at == std::string_view::npos) {
      free(owned);
      return nullptr;
    }
    // Replacing a text by itself changes nothing, however often it is repeated.
    const int64_t applications = old_text == new_text ? 1 : int64_t{substitution.repeat_count} + 1;
    for (int64_t n = 0; n < applications && at != std::string_view::npos; ++n) {
      char* rewritten = replace_at(working, at, old_text.size(), new_text);
      free(owned);
      owned = rewritten;
      // The bytes before the replaced occurrence held no occurrence, so the next first
      // occurrence cannot start before the last old_text.size() - 1 of them.
      const size_t from = !old_text.empty() && at >= old_text.size() ? at - old_text.size() + 1 : 0;
      working = std::string_view(owned, working.size() - old_text.size() + new_text.size());
      const size_t next = find_occurrence(working.substr(from), old_text);
      at = next == std::string_view::npos ? next : from + next;
    }
  }
  return owned != nullptr ? owned : line;
}
