// Selection: which lines qualify (no self-invocation, every search word) and how they are
// rewritten (the substitutions).
#include "q/select.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base.h"
#include "core/messages.h"
#include "core/search.h"
#include "core/tunables.h"
#include "q/history.h"
#include "q/pass_over.h"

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

// The working line of the substitutions, held around a gap: the bytes before the gap at the start
// of `bytes`, those after it at the end. An application moves the gap to its occurrence and
// writes the new text into it, so that it copies only the bytes between the gap and the
// occurrence, never the whole line. The gap is never empty, so that the line can always take
// its NUL.
struct GapLine {
  char* bytes;
  size_t capacity;
  size_t before;  // bytes before the gap, from bytes[0]
  size_t after;   // bytes after the gap, up to bytes[capacity]
};

char* after_gap(const GapLine& line) {
  return line.bytes + line.capacity - line.after;
}

// The line, with the gap at `at`.
GapLine gap_line_from(std::string_view text, size_t at) {
  const size_t capacity = text.size() + text.size() / 8 + 64;
  GapLine line{static_cast<char*>(alloc_or_die(capacity)), capacity, at, text.size() - at};
  memcpy(line.bytes, text.data(), at);
  memcpy(after_gap(line), text.data() + at, line.after);
  return line;
}

void move_gap_to(GapLine& line, size_t at) {
  if (at < line.before) {
    const size_t count = line.before - at;
    line.after += count;
    memmove(after_gap(line), line.bytes + at, count);
    line.before = at;
  } else if (at > line.before) {
    const size_t count = at - line.before;
    memmove(line.bytes + line.before, after_gap(line), count);
    line.after -= count;
    line.before = at;
  }
}

// Makes the gap hold more than `count` bytes.
void widen_gap(GapLine& line, size_t count) {
  const size_t needed = line.before + line.after + count + 1;
  if (needed <= line.capacity) return;
  const size_t capacity = std::max(needed, line.capacity * 2);
  line.bytes = static_cast<char*>(realloc_or_die(line.bytes, capacity));
  memmove(line.bytes + capacity - line.after, line.bytes + line.capacity - line.after, line.after);
  line.capacity = capacity;
}

// Replaces the `old_size` bytes right after the gap by `replacement`, which then ends the gap.
void replace_after_gap(GapLine& line, size_t old_size, std::string_view replacement) {
  line.after -= old_size;
  widen_gap(line, replacement.size());
  memcpy(line.bytes + line.before, replacement.data(), replacement.size());
  line.before += replacement.size();
}

// The line as one NUL-terminated string in its block, which the caller then owns.
char* joined(GapLine& line) {
  move_gap_to(line, line.before + line.after);
  line.bytes[line.before] = '\0';
  return line.bytes;
}

// Applies `substitution` to `line` from its first occurrence, where the gap stands; false when
// there is none. Each application replaces the first occurrence from the start of the line.
bool apply_substitution(GapLine& line, const Substitution& substitution) {
  const std::string_view old_text(substitution.old_text);
  const std::string_view new_text(substitution.new_text);
  // Replacing a text by itself changes nothing, however often it is repeated.
  const int64_t applications = old_text == new_text ? 1 : int64_t{substitution.repeat_count} + 1;
  for (int64_t n = 0; n < applications; ++n) {
    // No occurrence starts before the gap: the search covers only the bytes after it.
    const size_t found = find_occurrence({after_gap(line), line.after}, old_text);
    if (found == std::string_view::npos) return n > 0;
    if (line.before + line.after - old_text.size() + new_text.size() > kMaxCommandLength)
      fail(message::kCommandTooLong);
    if (old_text == new_text) return true;
    const size_t at = line.before + found;
    move_gap_to(line, at);
    replace_after_gap(line, old_text.size(), new_text);
    // The bytes before the replaced occurrence held no occurrence, so the next first
    // occurrence cannot start before the last old_text.size() - 1 of them.
    move_gap_to(line, !old_text.empty() && at >= old_text.size() ? at - old_text.size() + 1 : 0);
  }
  return true;
}

// A text that every line that can qualify holds: the longest search word (the first of those as
// long), as likely the rarest; without a non-empty one, the old text of the first substitution
// (later ones apply to rewritten lines). Empty when there is none.
std::string_view key_text(const Invocation& invocation) {
  std::string_view key;
  for (int32_t i = 0; i < invocation.search_word_count; ++i) {
    const std::string_view word = invocation.search_words[i];
    if (word.size() > key.size()) key = word;
  }
  if (key.empty() && invocation.substitution_count > 0) key = invocation.substitutions[0].old_text;
  return key;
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

SearchSetting scan_search_for(const Invocation& invocation) {
  // Asking the processor takes longer than a short scan: a scan line by line needs no tier.
  if (key_text(invocation).empty()) return {SearchTier::plain, best_byte_search()};
  return best_search_setting();
}

char* next_candidate_line(const Invocation& invocation, HistoryBuffer& history) {
  const std::string_view key = key_text(invocation);
  for (;;) {
    char* line = key.empty() ? next_older_line(history) : next_older_line_holding(history, key);
    if (line == nullptr || !is_self_invocation(line, invocation.command_char)) return line;
  }
}

bool matches_search_words(const Invocation& invocation, const char* line) {
  const std::string_view candidate(line);
  for (int32_t i = 0; i < invocation.search_word_count; ++i) {
    if (find_occurrence(candidate, invocation.search_words[i]) == std::string_view::npos)
      return false;
  }
  return true;
}

Command apply_substitutions(const Invocation& invocation, const char* line) {
  if (invocation.substitution_count == 0) return borrowed_command(line);
  // The candidate is copied only once it holds the first old text.
  const std::string_view candidate(line);
  const size_t first = find_occurrence(candidate, invocation.substitutions[0].old_text);
  if (first == std::string_view::npos) return {nullptr, nullptr};
  GapLine working = gap_line_from(candidate, first);
  for (int32_t i = 0; i < invocation.substitution_count; ++i) {
    if (i > 0) move_gap_to(working, 0);
    if (!apply_substitution(working, invocation.substitutions[i])) {
      free(working.bytes);
      return {nullptr, nullptr};
    }
  }
  return owned_command(joined(working));
}

Command select_command(const Invocation& invocation, Selection& selection) {
  for (;;) {
    load_history(selection.history, invocation.environment.history);
    char* line = next_candidate_line(invocation, selection.history);
    if (line == nullptr) return {nullptr, nullptr};
    if (!matches_search_words(invocation, line)) continue;
    Command chosen = apply_substitutions(invocation, line);
    if (chosen.text == nullptr) continue;
    if (!holds_command(selection.passed_over, chosen.text)) return chosen;
    release_command(chosen);
  }
}

void refuse_command_holding_newline(const char* command) {
  if (strchr(command, '\n') != nullptr) fail(message::kCommandHoldsNewline);
}
