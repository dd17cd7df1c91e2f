// The searches: first and last occurrences (every tier against the plain reference), and the
// windowed byte searches.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support.h"

namespace {

TEST(FindOccurrence, FirstOffsetOrNone) {
  constexpr size_t none = std::string_view::npos;
  const std::tuple<std::string_view, std::string_view, size_t> cases[] = {
      {"make all", "all", 5}, {"make all", "a", 1}, {"make all", "", 0}, {"", "", 0},
      {"", "a", none},        {"ab", "abc", none},  {"abc", "abc", 0},   {"Make", "make", none},
      {"aaa", "aa", 0},       {"x\xff", "\xff", 1},
  };
  for (const auto& [text, pattern, expected] : cases) {
    SCOPED_TRACE(std::string(text) + " / " + std::string(pattern));
    EXPECT_EQ(find_occurrence(text, pattern), expected);
  }
}

TEST(FindLastOccurrence, LastOffsetOrNone) {
  constexpr size_t none = std::string_view::npos;
  const std::tuple<std::string_view, std::string_view, size_t> cases[] = {
      {"make all", "a", 5},    {"make all", "all", 5},
      {"make all", "", 8},     {"", "", 0},
      {"", "a", none},         {"ab", "abc", none},
      {"abc", "abc", 0},       {"Make", "make", none},
      {"aaa", "aa", 1},        {"x\xff", "\xff", 1},
      {"ls; ls; ls", "ls", 8}, {std::string_view("a\0b\0", 4), std::string_view("b\0", 2), 2},
  };
  for (const SearchTier tier : runnable_search_tiers()) {
    for (const auto& [text, pattern, expected] : cases) {
      SCOPED_TRACE(search_tier_name(tier) + ": " + visible(std::string(text)) + " / " +
                   visible(std::string(pattern)));
      EXPECT_EQ(find_last_occurrence_with(tier, text, pattern), expected);
    }
  }
}

// The last offset of `pattern` in `text`, by a trial of every offset from the end.
size_t last_offset_by_trial(const std::string& text, const std::string& pattern) {
  for (size_t at = text.size() + 1; pattern.size() <= text.size() && at-- > 0;) {
    if (text.compare(at, pattern.size(), pattern) == 0) return at;
  }
  return std::string_view::npos;
}

// Texts of every length up to `longest`, over alphabets where the pattern's bytes are rare or
// common: every tier against the trial.
void expect_every_tier_agrees_with_a_trial(int rounds, size_t longest) {
  std::mt19937 random(7);
  const std::string alphabets[] = {"ab", "abcdefgh ", std::string("xyz\0\xff", 5), "ke ytl"};
  const std::vector<SearchTier> tiers = runnable_search_tiers();
  for (int round = 0; round < rounds; ++round) {
    const std::string& alphabet = alphabets[round % std::size(alphabets)];
    std::string text(random() % longest, ' ');
    for (char& c : text)
      c = alphabet[random() % alphabet.size()];
    std::string pattern(1 + random() % 6, ' ');
    for (char& c : pattern)
      c = alphabet[random() % alphabet.size()];
    if (random() % 3 == 0 && text.size() >= pattern.size())
      text.replace(random() % (text.size() - pattern.size() + 1), pattern.size(), pattern);
    const size_t expected = last_offset_by_trial(text, pattern);
    for (const SearchTier tier : tiers) {
      SCOPED_TRACE(search_tier_name(tier) + ": " + visible(text) + " / " + visible(pattern));
      ASSERT_EQ(find_last_occurrence_with(tier, text, pattern), expected);
    }
  }
}

TEST(FindLastOccurrence, EveryTierAgreesWithATrialOfEveryOffset) {
  expect_every_tier_agrees_with_a_trial(3000, 200);
}

// Long enough for the widest tier's steps of 128 starts and its narrower rest.
TEST(FindLastOccurrence, EveryTierAgreesOverManyBlocks) {
  expect_every_tier_agrees_with_a_trial(400, 1500);
}

TEST(FindLastOccurrence, UsesTheBestTierUnlessOneIsForced) {
  EXPECT_EQ(current_search_tier(), best_search_tier());
  EXPECT_TRUE(search_tier_runs_here(SearchTier::plain));
  {
    ForcedSearchTier plain(SearchTier::plain);
    EXPECT_EQ(current_search_tier(), SearchTier::plain);
  }
  EXPECT_EQ(current_search_tier(), best_search_tier());
}

// The windowed byte searches against the C library's, at offsets around their window sizes.
TEST(ByteSearch, FindsTheByteNearestTheStartingEnd) {
  std::string text(3 * kLargestByteWindow, 'x');
  const size_t offsets[] = {0,
                            1,
                            kFirstByteWindow - 1,
                            kFirstByteWindow,
                            3 * kFirstByteWindow,
                            kLargestByteWindow,
                            2 * kLargestByteWindow + 5,
                            text.size() - 1};
  for (const size_t at : offsets) {
    SCOPED_TRACE(at);
    text[at] = '\n';
    const char* begin = text.data();
    const char* end = begin + text.size();
    EXPECT_EQ(last_byte_before(begin, end, '\n'), begin + at);
    EXPECT_EQ(first_byte_from(begin, end, '\n'), begin + at);
    EXPECT_EQ(last_byte_before(begin, begin + at, '\n'), nullptr);
    EXPECT_EQ(first_byte_from(begin + at + 1, end, '\n'), end);
    text[at] = 'x';
  }
}

}  // namespace
