// Selection: which lines qualify (no self-invocation, every search word), and the command each
// gives once the substitutions have rewritten it.
#include "q/select.h"

#include <cstring>

#include "core/base.h"
#include "core/messages.h"
#include "core/search.h"
#include "q/history.h"
#include "q/pass_over.h"
#include "q/substitute.h"

namespace {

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
  if (command_char == '\0') return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(line);
  // The command character is seldom in a line: the C library's search finds each one, which
  // matters on a line of a megabyte.
  for (const char* at = strchr(line, command_char); at != nullptr;
       at = strchr(at + 1, command_char)) {
    size_t before = static_cast<size_t>(at - line);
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

Command select_command(const Invocation& invocation, Selection& selection) {
  for (;;) {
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
