// The substitutions: what each `old:new` argument makes of a line, and the length limit.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

TEST(ApplySubstitutions, LeavesAnUnrewrittenLineInPlace) {
  Arguments arguments({});
  const char* line = "ls -l";
  EXPECT_EQ(apply_substitutions(arguments.invocation, line).text, line);
}

TEST(ApplySubstitutions, RewritesUpToTheLongestArgument) {
  const std::string line(kMaxCommandLength - 1, 'a');
  Arguments grows_to_limit({"a:bb"});
  const char* rewritten = apply_substitutions(grows_to_limit.invocation, line.c_str()).text;
  ASSERT_NE(rewritten, nullptr);
  EXPECT_EQ(strlen(rewritten), kMaxCommandLength);
  EXPECT_EQ(std::string(rewritten, 2), "bb");

  Arguments prefix({"::::::::::::::::::::" + std::string(1000, 'x')});  // 20 applications
  const char* long_prefix = apply_substitutions(prefix.invocation, "ls").text;
  ASSERT_NE(long_prefix, nullptr);
  EXPECT_EQ(strlen(long_prefix), 20 * 1000 + 2);
}

TEST(ApplySubstitutionsDeathTest, RefusesAResultLongerThanTheLongestArgument) {
  const std::string line(kMaxCommandLength - 1, 'a');
  Arguments too_long({"a:bbb"});
  EXPECT_EXIT(apply_substitutions(too_long.invocation, line.c_str()), testing::ExitedWithCode(1),
              "^command too long\n$");
}

// The substitutions applied as they read: for each one a presence test, then repeat_count + 1
// applications, each replacing the first occurrence from the start of the line; nullopt for a
// rejection.
std::optional<std::string> rewritten_as_written(std::string line,
                                                const std::vector<std::string>& args) {
  Arguments arguments(args);
  const Invocation& state = arguments.invocation;
  for (int32_t i = 0; i < state.substitution_count; ++i) {
    const std::string old_text = state.substitutions[i].old_text;
    const std::string new_text = state.substitutions[i].new_text;
    if (line.find(old_text) == std::string::npos) return std::nullopt;
    for (int64_t n = 0; n <= state.substitutions[i].repeat_count && old_text != new_text; ++n) {
      const size_t at = line.find(old_text);
      if (at == std::string::npos) break;
      line.replace(at, old_text.size(), new_text);
    }
  }
  return line;
}

// A text of up to `longest` bytes from a small alphabet, so that occurrences overlap, repeat and
// form across the places where a new text goes in.
std::string random_text(std::mt19937& random, const std::string& alphabet, size_t longest) {
  std::string text(random() % (longest + 1), ' ');
  for (char& c : text)
    c = alphabet[random() % alphabet.size()];
  return text;
}

TEST(ApplySubstitutions, RewritesAsEachApplicationFromTheStartWould) {
  std::mt19937 random(20261221);
  for (int round = 0; round < 30000; ++round) {
    const std::string alphabet = round % 3 == 0 ? "a" : round % 3 == 1 ? "ab" : "abc";
    const std::string line = random_text(random, alphabet, 24);
    std::vector<std::string> args;
    for (size_t count = 1 + random() % 3; args.size() < count;) {
      const size_t repeat = random() % 4 == 0 ? random() % 200 : random() % 6;
      args.push_back(random_text(random, alphabet, 3) + std::string(repeat + 1, ':') +
                     random_text(random, alphabet, 4));
    }
    SCOPED_TRACE("line " + line + ", first argument " + args[0]);
    Arguments arguments(args);
    Command rewritten = apply_substitutions(arguments.invocation, line.c_str());
    const std::optional<std::string> expected = rewritten_as_written(line, args);
    ASSERT_EQ(rewritten.text != nullptr, expected.has_value());
    if (expected) {
      ASSERT_EQ(rewritten.text, *expected);
    }
    release_command(rewritten);
  }
}

// Counts that once cost a copy of the whole line each: every byte replaced, text inserted where
// the next application finds it again, occurrences formed across what was removed.
TEST(ApplySubstitutions, ManyApplicationsOnALongLine) {
  struct Case {
    std::string label;
    std::string line;
    std::string argument;
    std::string outcome;
  };
  const size_t n = 100000;  // applications: the first colon only splits
  const std::string colons(n, ':');
  std::string alternating;
  for (size_t i = 0; i < n / 2; ++i)
    alternating += "ba";
  const Case cases[] = {
      {"every byte", std::string(n, 'a'), "a" + colons + "b", std::string(n, 'b')},
      {"fewer than the count", "x y x", "x" + colons + "zz", "zz y zz"},
      {"into what was inserted", "a", "a" + colons + "aa", std::string(n + 1, 'a')},
      {"in front", "ls", colons + "x", std::string(n, 'x') + "ls"},
      {"across what was removed", std::string(n, 'a') + "b", "ab" + colons + "b", "b"},
      {"a new text that holds the old", "ab", "b" + colons.substr(n / 2) + "bab",
       "a" + alternating + "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Arguments arguments({c.argument});
    Command rewritten = apply_substitutions(arguments.invocation, c.line.c_str());
    ASSERT_NE(rewritten.text, nullptr);
    EXPECT_EQ(rewritten.text, c.outcome);
    release_command(rewritten);
  }
}

}  // namespace
