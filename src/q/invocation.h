// What q was started with: the program name, the arguments and the environment, decoded into
// what the invocation decided.
#pragma once

#include <cstdint>

#include "core/environment.h"

/// One `old:new` argument, split in place at its first colon.
struct Substitution {
  char* old_text;        ///< text before the first colon; may be empty
  char* new_text;        ///< text after the run of colons; may be empty or hold colons
  int32_t repeat_count;  ///< colons right after the first; applied repeat_count + 1 times
};

/// What the invocation decided: filled by decode_invocation, read-only after it.
struct Invocation {
  char command_char;  ///< first byte of the program's name; marks our own invocations
  bool edit_mode;     ///< show the chosen command and read edit lines
  bool print_mode;    ///< print the final command instead of running it
  Substitution* substitutions;
  char** search_words;
  int32_t search_word_count;
  int32_t substitution_count;
  Environment environment;
};

/// Decodes argv and takes `environment`; ends the run with "empty program name" when argv[0]
/// has no last path component.
Invocation decode_invocation(int argc, char** argv, const Environment& environment);
/// Sets command_char, edit_mode and print_mode from argv[0]'s last path component; reads no
/// byte past the end of the name.
void decode_program_name(Invocation& invocation, const char* first_entry);
/// Splits argv[1..argc) into search words and substitutions, each in command-line order.
void classify_arguments(Invocation& invocation, int argc, char** argv);
/// The part of `path` after its last '/', or `path` itself when it has none.
const char* last_path_component(const char* path);
