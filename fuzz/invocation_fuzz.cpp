// Decoding the program name and classifying the arguments. The input, cut at its NUL bytes,
// is the argument vector: argv[0] first.
#include <cstring>

#include "fuzz_support.h"
#include "q.h"

namespace {

void check_name(const std::string& entry) {
  fuzz::ExactStrings argv({entry});
  Invocation invocation{};
  decode_program_name(invocation, argv.pointers[0]);
  const size_t slash = entry.rfind('/');
  const std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
  FUZZ_CHECK(invocation.command_char == (name.empty() ? '\0' : name[0]));
  const bool edit = name.size() >= 2 && name[1] == name[0];
  FUZZ_CHECK(invocation.edit_mode == edit);
  const size_t mode_byte = edit ? 2 : 1;
  FUZZ_CHECK(invocation.print_mode == (name.size() > mode_byte && name[mode_byte] == 'p'));
}

void check_arguments(const std::vector<std::string>& entries) {
  fuzz::ExactStrings argv(entries);
  const int argc = static_cast<int>(entries.size());
  Invocation invocation{};
  {
    fuzz::TrackAllocations track;
    classify_arguments(invocation, argc, argv.pointers.data());
  }
  FUZZ_CHECK((invocation.search_words == nullptr) == (argc <= 1));
  FUZZ_CHECK((invocation.substitutions == nullptr) == (argc <= 1));
  FUZZ_CHECK(invocation.search_word_count + invocation.substitution_count == argc - 1);
  int32_t words = 0;
  int32_t substitutions = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string& entry = entries[static_cast<size_t>(i)];
    char* const argument = argv.pointers[static_cast<size_t>(i)];
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) {
      FUZZ_CHECK(words < invocation.search_word_count);
      FUZZ_CHECK(invocation.search_words[words++] == argument);
      FUZZ_CHECK(entry == argument);  // untouched
      continue;
    }
    FUZZ_CHECK(substitutions < invocation.substitution_count);
    const Substitution& s = invocation.substitutions[substitutions++];
    size_t repeats = 0;
    while (colon + 1 + repeats < entry.size() && entry[colon + 1 + repeats] == ':')
      ++repeats;
    FUZZ_CHECK(s.old_text == argument);
    FUZZ_CHECK(std::string(s.old_text) == entry.substr(0, colon));
    FUZZ_CHECK(s.repeat_count == static_cast<int32_t>(repeats));
    FUZZ_CHECK(s.new_text == argument + colon + 1 + repeats);
    FUZZ_CHECK(std::string(s.new_text) == entry.substr(colon + 1 + repeats));
    // Only the first colon is overwritten.
    FUZZ_CHECK(memcmp(argument + colon + 1, entry.data() + colon + 1, entry.size() - colon) == 0);
  }
  FUZZ_CHECK(words == invocation.search_word_count);
  FUZZ_CHECK(substitutions == invocation.substitution_count);
  fuzz::TrackAllocations::release_tracked();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> entries = fuzz::split_at_nul(data, size);
  check_name(entries[0]);
  check_arguments(entries);
  return 0;
}
