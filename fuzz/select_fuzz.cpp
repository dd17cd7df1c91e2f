// Search words and substitutions. The input, cut at its NUL bytes, is a candidate line followed
// by the arguments, which are classified as q classifies them.
#include <cstring>

#include "fuzz_support.h"
#include "q.h"

namespace {

// Every application in the reference rewrites the whole line: past this many, an input is slow
// without being any different. Unit tests cover large counts of applications.
constexpr int64_t kMostApplications = 1024;

struct Expected {
  bool too_long = false;
  bool too_slow = false;  // the reference gave up after kMostApplications applications
  bool rejected = false;
  std::string command;
  int64_t growth = 0;  // the sum of (new - old) over every replacement applied
};

// The substitutions as written down: each one applied repeat_count + 1 times, every
// application searching from the start of the working line.
Expected plain_substitutions(const std::string& line, const std::vector<Substitution>& list) {
  Expected result;
  result.command = line;
  int64_t applied = 0;
  for (const Substitution& s : list) {
    const std::string old_text = s.old_text;
    const std::string new_text = s.new_text;
    if (fuzz::plain_find(result.command, old_text) == std::string::npos) {
      result.rejected = true;
      return result;
    }
    for (int64_t n = 0; n <= s.repeat_count; ++n) {
      const size_t at = fuzz::plain_find(result.command, old_text);
      if (at == std::string::npos) break;
      if (++applied > kMostApplications) {
        result.too_slow = true;
        return result;
      }
      if (result.command.size() - old_text.size() + new_text.size() > kMaxCommandLength) {
        result.too_long = true;
        return result;
      }
      // Replacing a text by itself leaves the line as it is, however often it is done.
      if (old_text == new_text) break;
      result.command.replace(at, old_text.size(), new_text);
      result.growth +=
          static_cast<int64_t>(new_text.size()) - static_cast<int64_t>(old_text.size());
    }
  }
  return result;
}

}  // namespace

// Each tier that runs here, with the preferred byte search.
const std::vector<SearchSetting> kSearches = [] {
  std::vector<SearchSetting> searches;
  for (const SearchTier tier : {SearchTier::plain, SearchTier::sse2, SearchTier::avx2}) {
    if (search_tier_runs_here(tier)) searches.push_back({tier, best_byte_search()});
  }
  return searches;
}();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces = fuzz::split_at_nul(data, size);
  const std::string line = pieces[0];
  pieces[0] = "q";
  fuzz::ExactStrings argv(pieces);
  Invocation invocation{};
  {
    fuzz::TrackAllocations track;
    classify_arguments(invocation, static_cast<int>(pieces.size()), argv.pointers.data());
  }
  const std::vector<Substitution> substitutions(
      invocation.substitutions, invocation.substitutions + invocation.substitution_count);
  bool all_words = true;
  for (int32_t i = 0; i < invocation.search_word_count; ++i) {
    const std::string_view word = invocation.search_words[i];
    const size_t found = find_occurrence(line, word);
    FUZZ_CHECK(found == fuzz::plain_find(line, word));
    for (const SearchSetting& search : kSearches)
      FUZZ_CHECK(find_last_occurrence(search, line, word) == fuzz::plain_find_last(line, word));
    if (found == std::string::npos) all_words = false;
  }
  const fuzz::ExactStrings tested({line});
  FUZZ_CHECK(matches_search_words(invocation, tested.pointers[0]) == all_words);

  // A result past the longest command ends the process; that path has its own tests. A repeat
  // count far above the occurrences costs q nothing, and the reference stops where they end.
  const Expected expected = plain_substitutions(line, substitutions);
  if (!expected.too_long && !expected.too_slow) {
    const fuzz::ExactStrings candidate({line});
    const char* rewritten = nullptr;
    {
      fuzz::TrackAllocations track;
      rewritten = apply_substitutions(invocation, candidate.pointers[0]).text;
    }
    FUZZ_CHECK(candidate.pointers[0] == line);  // the candidate itself is never written to
    FUZZ_CHECK((rewritten == nullptr) == expected.rejected);
    if (rewritten != nullptr) {
      FUZZ_CHECK(rewritten == expected.command);
      FUZZ_CHECK(static_cast<int64_t>(strlen(rewritten)) ==
                 static_cast<int64_t>(line.size()) + expected.growth);
      if (substitutions.empty()) FUZZ_CHECK(rewritten == candidate.pointers[0]);
    }
  }
  fuzz::TrackAllocations::release_tracked();
  return 0;
}
