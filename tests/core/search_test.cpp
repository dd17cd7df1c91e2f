// The searches: first and last occurrences (every tier against the plain reference), and the
// byte searches (each of q's own and the C library's against the plain reference).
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
      EXPECT_EQ(find_last_occurrence({tier, best_byte_search()}, text, pattern), expected);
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
// common: every tier and byte search against the trial.
void expect_every_tier_agrees_with_a_trial(int rounds, size_t longest) {
  std::mt19937 random(7);
  const std::string alphabets[] = {"ab", "abcdefgh ", std::string("xyz\0\xff", 5), "ke ytl"};
  const std::vector<SearchSetting> settings = runnable_search_settings();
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
    for (const SearchSetting& setting : settings) {
      SCOPED_TRACE(search_setting_name(setting) + ": " + visible(text) + " / " + visible(pattern));
      ASSERT_EQ(find_last_occurrence(setting, text, pattern), expected);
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

// The offset of the last occurrence of `pattern` in `text`, searched a part at a time from the
// end as the history scan does: each part overlaps the newer one by the pattern's length less
// one, and the probe learnt over one part goes on to the next.
size_t last_offset_in_parts(SearchSetting setting, std::string_view text, std::string_view pattern,
                            size_t part) {
  PatternProbe probe = fresh_probe(pattern);
  for (size_t to = text.size();;) {
    const size_t from = to > part ? to - part : 0;
    const size_t at = find_last_occurrence(setting, text.substr(from, to - from), pattern, probe);
    if (at != std::string_view::npos) return from + at;
    if (from == 0 || pattern.empty()) return std::string_view::npos;
    to = from + pattern.size() - 1;
  }
}

// Texts where the bytes that the search tests first stand in many places without the pattern
// (kubectl lines for kubeadm), so that it changes them: the pattern in the newest line, just
// below it, in a middle one, the oldest, or none, the text starting at every alignment; every tier,
// searched whole and in parts, against the trial.
TEST(FindLastOccurrence, FindsThePatternWhereTheBytesItTestsFirstAreCommon) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"kubectl get pods\n", "kubeadm"},
      {"kube dm x; kubectl apply\n", "kubeadm"},
      {"echo nothing here; something-matched\n", "nothing-matches"},
      {"kubectl get pods --namespace default\n",
       "kubeadm init --pod-network-cidr 10.244.0.0/16 --apiserver-advertise-address 10.0.0.1"},
      {"zzqq zq", "zq"},
  };
  const std::vector<SearchSetting> settings = runnable_search_settings();
  for (const auto& [filler, pattern] : cases) {
    std::string lines;
    while (lines.size() < 20000)
      lines += filler;
    // Newer lines of 130 and 150 bytes put it just below the wide search's first step.
    const std::string where[] = {lines + std::string(pattern) + "\n",
                                 lines + std::string(pattern) + "\n" + lines.substr(0, 130),
                                 lines + std::string(pattern) + "\n" + lines.substr(0, 150),
                                 lines + std::string(pattern) + "\n" + lines,
                                 std::string(pattern) + "\n" + lines,
                                 lines};
    for (const std::string& text : where) {
      const size_t expected = last_offset_by_trial(text, std::string(pattern));
      for (size_t shift = 0; shift < 64; ++shift) {
        const std::string shifted = std::string(shift, ' ') + text;
        const std::string_view view = std::string_view(shifted).substr(shift);
        for (const SearchSetting& setting : settings) {
          SCOPED_TRACE(search_setting_name(setting) + ": " + std::string(pattern) + " in " +
                       std::to_string(text.size()) + " bytes, expected at " +
                       std::to_string(expected) + ", shifted by " + std::to_string(shift));
          ASSERT_EQ(find_last_occurrence(setting, view, pattern), expected);
          for (const size_t part : {300, 4096, 65536})
            ASSERT_EQ(last_offset_in_parts(setting, view, pattern, part), expected) << part;
        }
      }
    }
  }
}

// Where the first two bytes it tests stand without the pattern, the wide search changes the
// second to one of the pattern's bytes that the text lacked there.
TEST(FindLastOccurrence, TheWideSearchTestsABytePairThatTheTextLacks) {
  if (!search_tier_runs_here(SearchTier::avx2)) GTEST_SKIP() << "the processor lacks AVX2";
  std::string text;
  while (text.size() < 20000)
    text += "kubectl get pods\n";
  const std::string_view pattern = "kubeadm";
  PatternProbe probe = fresh_probe(pattern);
  EXPECT_EQ(find_last_occurrence({SearchTier::avx2, best_byte_search()}, text, pattern, probe),
            std::string_view::npos);
  EXPECT_GT(probe.changes, 0);
  EXPECT_FALSE(probe.all_three);
  // kubectl and kubeadm differ from their fifth byte on.
  EXPECT_GE(probe.offset[1], 4u);
}

// The tier the run chooses is the widest that the processor and the system run, as the
// compiler's own probe of the processor tells; SSE2 is part of every x86-64 processor.
TEST(SearchSetting, TheBestTierIsTheWidestThatRunsHere) {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
#if defined(Q_HAVE_CPUID_H)
  EXPECT_EQ(best_search_tier(), avx2 ? SearchTier::avx2 : SearchTier::sse2);
#else
  EXPECT_EQ(best_search_tier(), SearchTier::sse2) << "avx2 here: " << avx2;
#endif
  EXPECT_EQ(best_search_setting().tier, best_search_tier());
#else
  GTEST_SKIP() << "the processor is probed here only on x86-64";
#endif
}

// The last `byte` in [begin, end), or null, one byte at a time.
const char* last_byte_by_trial(const char* begin, const char* end, unsigned char byte) {
  while (end != begin) {
    if (static_cast<unsigned char>(*--end) == byte) return end;
  }
  return nullptr;
}

// Every byte search against the trial (memrchr, where the build has it, among them): ranges of
// every length and alignment around the steps of each, over bytes one bit from the sought one,
// which hold it nowhere, once, or in many places.
TEST(ByteSearch, EveryWayAgreesWithATrial) {
  std::mt19937 random(11);
  std::string buffer(320, ' ');
  for (const unsigned char byte : {'\n', '\0', '\x80', '\xff', 'k'}) {
    for (int round = 0; round < 40; ++round) {
      const int density = round % 4;  // none, one, or one in 64 or in 8
      for (char& c : buffer) {
        const bool same =
            (density == 2 && random() % 64 == 0) || (density == 3 && random() % 8 == 0);
        c = static_cast<char>(same ? byte : byte ^ (1u << (random() % 8)));
      }
      if (density == 1) buffer[random() % buffer.size()] = static_cast<char>(byte);
      for (size_t start = 0; start < 16; ++start) {
        const char* const begin = buffer.data() + start;
        for (size_t size = 0; start + size <= buffer.size(); size += 1 + size / 32) {
          const char* const expected = last_byte_by_trial(begin, begin + size, byte);
          for (const ByteSearch search : runnable_byte_searches()) {
            SCOPED_TRACE(byte_search_name(search) + ", byte " + std::to_string(byte) + ", from " +
                         std::to_string(start) + ", " + std::to_string(size) + " bytes");
            ASSERT_EQ(last_byte_with(search, begin, begin + size, byte), expected);
          }
        }
      }
    }
  }
}

// The windowed byte search finds the byte nearest the end it starts from, at offsets around the
// window sizes.
void expect_the_byte_nearest_the_starting_end(ByteSearch search) {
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
    EXPECT_EQ(last_byte_before(search, begin, end, '\n'), begin + at);
    EXPECT_EQ(first_byte_from(begin, end, '\n'), begin + at);
    EXPECT_EQ(last_byte_before(search, begin, begin + at, '\n'), nullptr);
    EXPECT_EQ(first_byte_from(begin + at + 1, end, '\n'), end);
    text[at] = 'x';
  }
}

TEST(ByteSearch, FindsTheByteNearestTheStartingEnd) {
  for (const ByteSearch search : runnable_byte_searches()) {
    SCOPED_TRACE(byte_search_name(search));
    expect_the_byte_nearest_the_starting_end(search);
  }
}

}  // namespace
