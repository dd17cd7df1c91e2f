// q-history record: the line on standard input, or in the argument after --, goes to the end of q's
// history file in one write, under the trust rule.
#include "q-history/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/append.h"
#include "core/base.h"
#include "core/messages.h"
#include "core/secret_rule.h"
#include "core/trust.h"

namespace {

// The bytes of `text` from `at` on, past any blanks.
size_t skip_blanks(std::string_view text, size_t at) {
  while (at < text.size() && is_blank(text[at]))
    ++at;
  return at;
}

// The end of the word that starts at `at`: the next blank, or the end of the text.
size_t word_end(std::string_view text, size_t at) {
  while (at < text.size() && !is_blank(text[at]))
    ++at;
  return at;
}

std::string_view word_at(std::string_view text, size_t at) {
  return {text.data() + at, word_end(text, at) - at};
}

bool is_number(std::string_view word) {
  size_t at = !word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0;
  if (at == word.size()) return false;
  for (; at < word.size(); ++at) {
    if (word[at] < '0' || word[at] > '9') return false;
  }
  return true;
}

// `exit` or `logout`, with blanks around and a number after, perhaps: run again, it would end
// the shell.
bool ends_the_shell(std::string_view line) {
  size_t at = skip_blanks(line, 0);
  const std::string_view name = word_at(line, at);
  if (name != "exit" && name != "logout") return false;
  at = skip_blanks(line, at + name.size());
  if (at == line.size()) return true;
  const std::string_view number = word_at(line, at);
  return is_number(number) && skip_blanks(line, at + number.size()) == line.size();
}

// A line that runs `q-history forget`: recorded, it would keep what it forgets.
bool runs_forget(std::string_view line) {
  size_t at = skip_blanks(line, 0);
  std::string_view program = word_at(line, at);
  if (program == "command") {
    at = skip_blanks(line, at + program.size());
    program = word_at(line, at);
  }
  constexpr std::string_view kName = "q-history";
  const bool named =
      program == kName || (program.size() > kName.size() && program.ends_with(kName) &&
                           program[program.size() - kName.size() - 1] == '/');
  if (!named) return false;
  at = skip_blanks(line, at + program.size());
  return word_at(line, at) == "forget";
}

// Reads standard input to its end into a block with one spare byte before the bytes and one
// after, as append_line wants it; sets `length`. Ends the run on a read error.
char* read_standard_input(size_t& length) {
  ByteBuffer input{};
  append_byte(input, '\0');
  if (!read_to_end(STDIN_FILENO, input)) fail_with_errno(message::kStandardInput);
  reserve_bytes(input, 1);
  length = input.size - 1;
  return input.data;
}

// Reports that the line is not recorded, and the kind of secret that it holds.
void report_secret(SecretKind kind) {
  const std::string_view text = secret_kind_text(kind);
  char line[128];
  const int size =
      snprintf(line, sizeof line, "%.*s%.*s", static_cast<int>(message::kLineHolds.size()),
               message::kLineHolds.data(), static_cast<int>(text.size()), text.data());
  report(message::kNotRecorded, {line, size > 0 ? static_cast<size_t>(size) : 0});
}

// Copies `line` into a block with one spare byte before its bytes and one after.
char* copy_argument(const char* line, size_t& length) {
  length = strlen(line);
  char* block = static_cast<char*>(alloc_or_die(length + 2));
  memcpy(block + 1, line, length);
  return block;
}

}  // namespace

bool is_left_out_of_history(std::string_view line) {
  if (line.find('\n') != std::string_view::npos) return true;
  if (skip_blanks(line, 0) == line.size()) return true;
  return ends_the_shell(line) || runs_forget(line);
}

int record_line(char* block, size_t length, const Environment& environment) {
  if (is_left_out_of_history({block + 1, length})) return 0;
  if (environment.history == nullptr || *environment.history == '\0') {
    report(message::kHistoryNotSet);
    return 1;
  }
  const char* const path = environment.history;
  // The shell has the line in its own history still: the notice tells the user to clean it.
  LoadedSecretRule secrets;
  if (!load_secret_rule_or_report(environment, secrets)) return 1;
  const SecretKind kind = secret_under_rule({block + 1, length}, secrets.rule);
  free(secrets.words.data);
  if (kind != SecretKind::none) {
    report_secret(kind);
    return 0;
  }
  // Read as well as written: whether the file ends inside a line decides on a newline first.
  WalkFailure failure;
  const int fd =
      open_trusted_regular_file(path, O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK, nullptr, failure);
  if (fd < 0) {
    report_walk_failure(path, failure);
    return 1;
  }
  bool written = append_line(fd, block, length);
  if (!written) report(path, message::kCommandNotRecorded, strerror(errno));
  if (close(fd) != 0 && errno != EINTR && written) {
    report(path, message::kCommandNotRecorded, strerror(errno));
    written = false;
  }
  return written ? 0 : 1;
}

int run_record(int argc, char** argv, const Environment& environment) {
  // The line as an argument spares a shell without pipes of its own a temporary file or a fork.
  const bool from_argument = argc == 2 && strcmp(argv[0], "--") == 0;
  if (argc != 0 && !from_argument) {
    report(message::kRecordUsage);
    return 2;
  }
  size_t length = 0;
  char* block = from_argument ? copy_argument(argv[1], length) : read_standard_input(length);
  if (length > 0 && block[length] == '\n') --length;
  const int status = record_line(block, length, environment);
  free(block);
  return status;
}
