// Decoding the program name, the arguments and the environment.
#include "q/invocation.h"

#include <cstring>

#include "core/base.h"
#include "core/messages.h"

const char* last_path_component(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void decode_program_name(Invocation& invocation, const char* first_entry) {
  const char* name = last_path_component(first_entry);
  invocation.command_char = name[0];
  // Each byte is read only when the one before it is not the terminator.
  const char second = name[0] != '\0' ? name[1] : '\0';
  const char third = second != '\0' ? name[2] : '\0';
  if (second != '\0' && second == name[0]) {
    invocation.edit_mode = true;
    invocation.print_mode = third == 'p';
  } else {
    invocation.print_mode = second == 'p';
  }
}

namespace {

void classify_argument(Invocation& invocation, char* argument) {
  char* colon = strchr(argument, ':');
  if (colon == nullptr) {
    invocation.search_words[invocation.search_word_count++] = argument;
    return;
  }
  *colon = '\0';
  const size_t repeats = strspn(colon + 1, ":");
  invocation.substitutions[invocation.substitution_count++] = {argument, colon + 1 + repeats,
                                                               static_cast<int32_t>(repeats)};
}

}  // namespace

void classify_arguments(Invocation& invocation, int argc, char** argv) {
  if (argc <= 1) return;
  const size_t slots = static_cast<size_t>(argc - 1);
  invocation.substitutions = static_cast<Substitution*>(alloc_or_die(slots * sizeof(Substitution)));
  invocation.search_words = static_cast<char**>(alloc_or_die(slots * sizeof(char*)));
  for (int i = 1; i < argc; ++i)
    classify_argument(invocation, argv[i]);
}

Invocation decode_invocation(int argc, char** argv, const Environment& environment) {
  if (argc < 1 || argv[0] == nullptr || *last_path_component(argv[0]) == '\0')
    fail(message::kEmptyProgramName);
  Invocation invocation{};
  invocation.environment = environment;
  decode_program_name(invocation, argv[0]);
  classify_arguments(invocation, argc, argv);
  return invocation;
}
