// q-history forget: finding the lines, showing them, asking, and handing them to the rewrite.
#include "q-history/forget.h"

#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base.h"
#include "core/messages.h"
#include "core/search.h"
#include "core/secret_rule.h"
#include "core/visible.h"
#include "q-history/remove_lines.h"
#include "q-history/terminal.h"

namespace {

// The first room for the lines found (doubling), the bytes of an answer looked at, and the room
// for a line that gives a count.
constexpr size_t kFirstForgottenLinesCapacity = 16;
constexpr size_t kForgetAnswerRoom = 8;
constexpr size_t kForgetCountRoom = 64;
// The lines shown go to standard error through a block of this size, each after its number in
// the file, in this many columns at least, within the room given.
constexpr size_t kErrorOutputRoom = 65536;
constexpr size_t kLineNumberWidth = 6;
constexpr size_t kLineNumberRoom = 32;

ForgetRequest usage_problem(const char* problem, const char* culprit) {
  return {ForgetMode::ask, false, nullptr, 0, problem, culprit};
}

}  // namespace

ForgetRequest parse_forget_arguments(int argc, char** argv) {
  ForgetRequest request{ForgetMode::ask, false, nullptr, 0, nullptr, nullptr};
  bool mode_given = false;
  int at = 0;
  for (; at < argc && argv[at][0] == '-'; ++at) {
    const char* const option = argv[at];
    if (strcmp(option, "--") == 0) {
      ++at;
      break;
    }
    if (strcmp(option, "--secrets") == 0) {
      request.secrets = true;
      continue;
    }
    const bool yes = strcmp(option, "--yes") == 0;
    if (!yes && strcmp(option, "--list") != 0) return usage_problem(message::kNoSuchOption, option);
    if (mode_given) return usage_problem(message::kForgetOneMode, option);
    request.mode = yes ? ForgetMode::yes : ForgetMode::list;
    mode_given = true;
  }
  request.words = argv + at;
  request.word_count = argc - at;
  if (request.secrets) {
    if (request.word_count > 0) return usage_problem(message::kForgetSecretsNoWords, argv[at]);
    return request;
  }
  if (request.word_count == 0) request.problem = message::kForgetNoWords;
  for (int i = 0; i < request.word_count; ++i) {
    if (request.words[i][0] == '\0') request.problem = message::kForgetEmptyWord;
  }
  return request;
}

int split_typed_words(char* line, size_t size, char** words) {
  int count = 0;
  size_t at = 0;
  for (;;) {
    while (at < size && (line[at] == ' ' || line[at] == '\t'))
      ++at;
    if (at == size) break;
    words[count++] = line + at;
    while (at < size && line[at] != ' ' && line[at] != '\t')
      ++at;
    line[at] = '\0';  // over the blank, or in the room after the last byte
    if (at < size) ++at;
  }
  return count;
}

namespace {

// True when `line` holds every one of `words` but `found`, which it is known to hold, as q's
// search words match: bytes, substrings.
bool holds_other_words(std::string_view line, char* const* words, int word_count,
                       const char* found) {
  for (int i = 0; i < word_count; ++i) {
    if (words[i] != found && find_occurrence(line, words[i]) == std::string_view::npos)
      return false;
  }
  return true;
}

void add_line(LineList& found, size_t& capacity, ByteRange line) {
  if (found.count == capacity) {
    capacity = capacity == 0 ? kFirstForgottenLinesCapacity : 2 * capacity;
    found.lines =
        static_cast<ByteRange*>(realloc_or_die(found.lines, capacity * sizeof(ByteRange)));
  }
  found.lines[found.count++] = line;
}

}  // namespace

LineList lines_holding_words(std::string_view text, char* const* words, int word_count) {
  LineList found{nullptr, 0};
  // The longest word is looked for through the text, from its end, by the search that q's scan
  // uses; only the lines that hold it are tested for the others. No line holds a newline, so no
  // line holds a word that has one.
  std::string_view key;
  for (int i = 0; i < word_count; ++i) {
    const std::string_view word(words[i]);
    if (word.find('\n') != std::string_view::npos) return found;
    if (word.size() > key.size()) key = word;
  }
  if (key.empty()) return found;
  const SearchSetting search = best_search_setting();
  size_t capacity = 0;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* to = end; to > begin;) {
    const size_t at =
        find_last_occurrence(search, std::string_view(begin, size_t(to - begin)), key);
    if (at == std::string_view::npos) break;
    const char* const newline_before = last_byte_before(search.bytes, begin, begin + at, '\n');
    const char* const line = newline_before != nullptr ? newline_before + 1 : begin;
    const char* const line_end = first_byte_from(begin + at, end, '\n');
    if (holds_other_words(std::string_view(line, size_t(line_end - line)), words, word_count,
                          key.data()))
      add_line(found, capacity, {size_t(line - begin), size_t(line_end - begin)});
    to = line;
  }
  // Found newest first; listed, and removed, oldest first.
  std::reverse(found.lines, found.lines + found.count);
  return found;
}

LineList lines_holding_secrets(std::string_view text, SecretRule rule) {
  LineList found{nullptr, 0};
  size_t capacity = 0;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* line = begin; line < end;) {
    const char* const line_end = first_byte_from(line, end, '\n');
    if (secret_under_rule(std::string_view(line, size_t(line_end - line)), rule) !=
        SecretKind::none)
      add_line(found, capacity, {size_t(line - begin), size_t(line_end - begin)});
    line = line_end + 1;
  }
  return found;
}

bool is_yes(std::string_view answer) {
  return answer == "y" || answer == "yes";
}

namespace {

// Writes all of [data, data + size) to standard error; what cannot be written is dropped.
void put_error_output(const char* data, size_t size) {
  (void)write_all(STDERR_FILENO, data, size);
}

// Lines for standard error, gathered so that many short lines go out in few writes.
struct ErrorOutput {
  char* block;
  size_t capacity;
  size_t used;
};

void flush(ErrorOutput& output) {
  put_error_output(output.block, output.used);
  output.used = 0;
}

// Room for `size` more bytes, flushing first when they would not fit.
char* make_room(ErrorOutput& output, size_t size) {
  if (output.used + size > output.capacity) flush(output);
  if (size > output.capacity) {
    output.block = static_cast<char*>(realloc_or_die(output.block, size));
    output.capacity = size;
  }
  return output.block + output.used;
}

// Writes "COUNT TEXT" to `line`, with the text for one line or for several.
std::string_view count_line(size_t count, std::string_view one, std::string_view several,
                            char (&line)[kForgetCountRoom]) {
  const std::string_view text = count == 1 ? one : several;
  const int size =
      snprintf(line, sizeof line, "%zu %.*s", count, static_cast<int>(text.size()), text.data());
  return {line, size_t(size) < sizeof line ? size_t(size) : sizeof line - 1};
}

void report_count(size_t count, std::string_view one, std::string_view several) {
  char line[kForgetCountRoom];
  report(count_line(count, one, several, line));
}

// The newlines in [begin, end). Counted a block at a time into a byte, which the compiler makes
// wide compares and adds of: std::count widens each byte's count to a word, 4x slower on 100 MB.
size_t count_newlines(const char* begin, const char* end) {
  constexpr size_t kBlock = 255;  // the most that a byte counts
  size_t total = 0;
  for (; size_t(end - begin) >= kBlock; begin += kBlock) {
    unsigned char in_block = 0;
    for (size_t i = 0; i < kBlock; ++i)
      in_block = static_cast<unsigned char>(in_block + (begin[i] == '\n'));
    total += in_block;
  }
  return total + size_t(std::count(begin, end, '\n'));
}

// Writes `number` right-aligned in six columns (more when it needs them) and two spaces, as a
// listed line starts; yields the bytes written, at most kLineNumberRoom.
size_t write_line_number(size_t number, char* out) {
  char digits[kLineNumberRoom];
  size_t count = 0;
  do {
    digits[count++] = char('0' + number % 10);
    number /= 10;
  } while (number != 0);
  size_t written = 0;
  for (size_t pad = count; pad < kLineNumberWidth; ++pad)
    out[written++] = ' ';
  while (count > 0)
    out[written++] = digits[--count];
  out[written++] = ' ';
  out[written++] = ' ';
  return written;
}

// Shows each line in its visible form, oldest first, after its number in the file, then how
// many there are, in the words `one` or `several`; on a terminal, says so when a line holds
// control characters.
void show_lines(std::string_view text, const LineList& lines, std::string_view one,
                std::string_view several) {
  ErrorOutput output{static_cast<char*>(alloc_or_die(kErrorOutputRoom)), kErrorOutputRoom, 0};
  size_t line_number = 1;
  bool holds_control = false;
  const char* counted_to = text.data();
  for (size_t i = 0; i < lines.count; ++i) {
    const ByteRange line = lines.lines[i];
    const char* const line_start = text.data() + line.begin;
    // Each newline passed starts a line; line_start is the start of one.
    line_number += count_newlines(counted_to, line_start);
    counted_to = line_start;
    const std::string_view shown(line_start, line.end - line.begin);
    char* const out = make_room(output, kLineNumberRoom + visible_size_bound(shown.size()) + 1);
    size_t written = write_line_number(line_number, out);
    const size_t visible_size = write_visible_form(shown, out + written);
    // The visible form stands each byte it does not leave as it is for more than one byte: it
    // is longer exactly when the line holds a control character.
    holds_control = holds_control || visible_size != shown.size();
    written += visible_size;
    out[written++] = '\n';
    output.used += written;
  }
  flush(output);
  free(output.block);
  if (holds_control && isatty(STDERR_FILENO) == 1) report(message::kForgetShownControl);
  report_count(lines.count, one, several);
}

// Asks on standard error, reads the answer from the terminal on standard input.
bool user_agrees() {
  put_error_output(message::kForgetQuestion.data(), message::kForgetQuestion.size());
  char answer[kForgetAnswerRoom];
  size_t size = 0;
  for (;;) {
    char byte;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      put_error_output("\n", 1);  // end of input leaves the terminal's line unfinished
      return false;
    }
    if (byte == '\n') break;
    if (size < sizeof answer) answer[size] = byte;
    ++size;
  }
  return size <= sizeof answer && is_yes(std::string_view(answer, size));
}

// Asks on the terminal for the words that the command line left out, and reads them unseen, so
// that a secret shows neither on the screen nor in the process's arguments; they become the
// request's words. False, having said so, when the input ends instead.
bool ask_for_words(ForgetRequest& request) {
  ByteBuffer typed{};
  if (!read_line_unseen(STDIN_FILENO, message::kForgetWordsPrompt, typed)) {
    put_error_output("\n", 1);  // end of input leaves the terminal's line unfinished
    report(message::kForgetDeclined);
    return false;
  }
  reserve_bytes(typed, 1);
  char** const words = static_cast<char**>(alloc_or_die((typed.size / 2 + 1) * sizeof(char*)));
  request.word_count = split_typed_words(typed.data, typed.size, words);
  request.words = words;
  request.problem = request.word_count == 0 ? message::kForgetNoWords : nullptr;
  return true;
}

int usage_error(const ForgetRequest& request) {
  report(message::kForget, request.problem, request.culprit != nullptr ? request.culprit : "");
  report(message::kForgetUsage);
  return 2;
}

}  // namespace

int run_forget(int argc, char** argv, const Environment& environment) {
  ForgetRequest request = parse_forget_arguments(argc, argv);
  // On a terminal the words may be typed instead, once the history has been found usable.
  const bool asks_for_words = request.problem == message::kForgetNoWords && isatty(STDIN_FILENO);
  if (request.problem != nullptr && !asks_for_words) return usage_error(request);
  const LoadedSecretRule secrets =
      request.secrets ? load_secret_rule(environment) : LoadedSecretRule{};
  const LockedHistory history = open_locked_history(history_path_or_fail(environment.history));
  if (asks_for_words && !ask_for_words(request)) return 1;
  if (request.problem != nullptr) return usage_error(request);
  const LineList found = request.secrets
                             ? lines_holding_secrets(history.text, secrets.rule)
                             : lines_holding_words(history.text, request.words, request.word_count);
  if (found.count == 0) {
    report(request.secrets ? message::kForgetNoSecretLine : message::kForgetNoLineMatches);
    return 1;
  }
  if (request.secrets) {
    show_lines(history.text, found, message::kForgetOneSecretLine, message::kForgetSecretLines);
  } else {
    show_lines(history.text, found, message::kForgetOneLineMatches, message::kForgetLinesMatch);
  }
  if (request.mode == ForgetMode::list) return 0;
  if (request.mode == ForgetMode::ask) {
    if (isatty(STDIN_FILENO) == 0) {
      report(message::kForgetNotATerminal);
      return 1;
    }
    if (!user_agrees()) {
      report(message::kForgetDeclined);
      return 1;
    }
  }
  char removed[kForgetCountRoom];
  const std::string_view done = count_line(found.count, message::kForgetOneLineRemoved,
                                           message::kForgetLinesRemoved, removed);
  return remove_lines(history, found, done) ? 0 : 1;
}
