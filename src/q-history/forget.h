// q-history forget: the lines of q's history that hold every word, shown and then removed.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/environment.h"
#include "core/secrets.h"
#include "q-history/remove_lines.h"

/// What forget was asked to do with the lines it finds.
enum class ForgetMode : unsigned char { ask, yes, list };

/// The arguments of forget, decoded; `problem` is null when they are usable.
struct ForgetRequest {
  ForgetMode mode;
  bool secrets;         ///< --secrets: the lines that hold a secret, and no words
  char** words;         ///< the words, in command-line order; none empty
  int word_count;       ///< at least one when usable
  const char* problem;  ///< what makes it a usage error, else null
  const char* culprit;  ///< the argument at fault, when there is one
};

/// Decodes forget's arguments (those after its name): --yes or --list, --secrets or `--` and
/// the words.
ForgetRequest parse_forget_arguments(int argc, char** argv);
/// Splits the `size` bytes at `line` in place into the words between blanks (spaces and tabs),
/// each ended by a NUL written over the blank after it; `line` has room for one byte more.
/// Writes the words to `words`, which has room for size / 2 + 1, and yields their number.
int split_typed_words(char* line, size_t size, char** words);
/// Every line of `text` that holds every word (at least one, none empty, as a request has),
/// oldest first; a last line without its newline counts too.
LineList lines_holding_words(std::string_view text, char* const* words, int word_count);
/// Every line of `text` that holds a secret under `rule`; a last line without its newline too.
LineList lines_holding_secrets(std::string_view text, SecretRule rule);
/// True when the answer to the question (its line end excluded) is a yes: `y` or `yes`.
bool is_yes(std::string_view answer);

/// q-history forget with its arguments after the subcommand's name; yields the exit status.
int run_forget(int argc, char** argv, const Environment& environment);
