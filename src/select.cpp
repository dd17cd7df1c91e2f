// Selection: which lines qualify (no self-invocation, every search word) and how they are
// rewritten (the substitutions).
#include "select.h"

#include <cstdlib>
#include <cstring>

#include "base.h"
#include "history.h"
#include "messages.h"
#include "pass_over.h"
#include "search.h"
#include "tunables.h"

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

// `working` with `old_size` bytes at `at` replaced by `replacement`, in a new buffer.
char* replace_at(std::string_view working, size_t at, size_t old_size,
                 std::string_view replacement) {
  const size_t size = working.size() - old_size + replacement.size();
  if (size > kMaxCommandLength) fail(message::kCommandTooLong);
  char* result = static_cast<char*>(alloc_or_die(size + 1));
  memcpy(result, working.data(), at);
  memcpy(result + at, replacement.data(), replacement.size());
  const size_t tail = at + old_size;
  memcpy(result + at + replacement.size(), working.data() + tail, working.size() - tail);
  result[size] = '\0';
  return result;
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
  std::string_view working(line);
  char* owned = nullptr;  // the working line's buffer once a rewrite has made one
  for (int32_t i = 0; i < invocation.substitution_count; ++i) {
    const Substitution& substitution = invocation.substitutions[i];
    const std::string_view old_text(substitution.old_text);
    const std::string_view new_text(substitution.new_text);
    size_t at = find_occurrence(working, old_text);
    if (at == std::string_view::npos) {
      free(owned);
      return {nullptr, nullptr};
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
      const size_t next = find_occurrence({working.data() + from, working.size() - from}, old_text);
      at = next == std::string_view::npos ? next : from + next;
    }
  }
  return owned != nullptr ? owned_command(owned) : borrowed_command(line);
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
