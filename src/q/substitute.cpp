// The substitutions: each `old:new` argument replaces occurrences of its old text in the chosen
// line, in command-line order.
#include "q/substitute.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base.h"
#include "core/messages.h"
#include "core/search.h"
#include "q/command_length.h"

namespace {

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

}  // namespace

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
