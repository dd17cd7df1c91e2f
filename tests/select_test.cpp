// The self-invocation filter, the backward scan, search words and substitutions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

namespace {

TEST(IsSelfInvocation, CommandCharacterAtACommandPosition) {
  const std::pair<std::string, bool> cases[] = {
      {"k foo", true},   {"   k foo", true},     {"\tk", true},       {"(k)", true},
      {"a)k", true},     {"cd /tmp/k", true},    {"kill 3", true},    {"{ k; }", true},
      {"a | k", true},   {"a||k", true},         {"`k`", true},       {"x@k", true},
      {"a |\t k", true}, {"make -k; (k)", true}, {"echo a;k", false}, {"a && k", false},
      {"ls > k", false}, {"make -k", false},     {"ask", false},      {"a\tk", false},
      {"", false},       {"!k", false},          {"a^k", false},      {"a=k", false},
      {"a<k", false},    {"}k", false},          {"$k", false},       {"'k'", false},
      {"\"k\"", false},  {"a&k", false},         {"ak k", false},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE("line: " + line);
    EXPECT_EQ(is_self_invocation(line.c_str(), 'k'), expected);
  }
}

TEST(IsSelfInvocation, ComparesTheCommandCharacterAsAByte) {
  EXPECT_TRUE(is_self_invocation("\xe9 x", '\xe9'));
  EXPECT_TRUE(is_self_invocation("a | \xff", '\xff'));
  EXPECT_FALSE(is_self_invocation("a\xe9", '\xe9'));
  EXPECT_TRUE(is_self_invocation("+ x", '+'));
  EXPECT_FALSE(is_self_invocation("a+b", '+'));
}

// Loads `content` as the history file and returns every candidate line, newest first.
std::vector<std::string> scan_all(const std::string& content, char command_char) {
  TempDir dir;
  const std::string path = dir.file("history");
  write_file(path, content);
  RunState state{};
  state.command_char = command_char;
  load_history(state.history_buffer, path.c_str());
  std::vector<std::string> lines;
  while (const char* line = next_candidate_line(state))
    lines.emplace_back(line);
  close(state.history_buffer.file);
  return lines;
}

TEST(NextCandidateLine, YieldsLinesNewestFirstSkippingSelfInvocations) {
  using Lines = std::vector<std::string>;
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"b", "a"}},
      {"a\n\nb\n", {"b", "", "a"}},
      {"k x\na\nk y\n", {"a"}},
      {"a\nk y\n", {"a"}},
      {"k a\nk b\n", {}},
      {"a\r\nb\r\n", {"b\r", "a\r"}},
      {std::string("echo a\0b\nls\n", 12), {"ls", "echo a"}},
      {"a\nb", {"a"}},  // an unfinished last line is left out
      {"partial", {}},
      {"a\n\n\n", {"", "", "a"}},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE("history: " + content);
    EXPECT_EQ(scan_all(content, 'k'), expected);
  }
}

TEST(NextCandidateLine, LoadsLargeFilesWholeAndInOrder) {
  for (size_t size : {65534u, 65535u, 65536u, 262143u, 262144u, 3u << 20}) {
    SCOPED_TRACE(size);
    std::string content;
    std::vector<std::string> expected;
    for (int i = 0; content.size() < size; ++i) {
      std::string line = "echo " + std::to_string(i);
      line.resize(std::min(line.size(), size - content.size() - 1));
      content += line + "\n";
      expected.push_back(line);
    }
    std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(content.size(), size);
    EXPECT_EQ(scan_all(content, 'k'), expected);
  }
}

TEST(NextCandidateLine, YieldsALongLineWhole) {
  const std::string long_line(100000, 'x');
  EXPECT_EQ(scan_all("a\n" + long_line + "\nb\n", 'k'),
            (std::vector<std::string>{"b", long_line, "a"}));
}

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

TEST(Selection, SearchWordsThenSubstitutions) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
    const char* outcome;  // null for a rejection
  };
  const Case cases[] = {
      {{}, "make all", "make all"},
      {{"make"}, "make all", "make all"},
      {{"make", "test"}, "make all", nullptr},
      {{"ll"}, "ls -l", nullptr},
      {{""}, "ls", "ls"},
      {{"all:clean"}, "make all", "make clean"},
      {{"a::b"}, "cat a.c a.h", "cbt b.c a.h"},
      {{"x:::y"}, "x x", "y y"},
      {{"a::aa"}, "a", "aaa"},
      {{"o:0", "o:0"}, "foo", "f00"},
      {{"foo:bar", "bar:baz"}, "foo", "baz"},
      {{"bar:baz", "foo:bar"}, "foo", nullptr},
      {{"o:0", "z:y"}, "foo", nullptr},
      {{"bar", "foo:bar"}, "echo foo", nullptr},
      {{"foo", "foo:bar"}, "echo foo", "echo bar"},
      {{"foo:"}, "rm foo.c", "rm .c"},
      {{":X"}, "ls", "Xls"},
      {{"::X"}, "ls", "XXls"},
      {{"a:b:c"}, "a", "b:c"},
      {{"make all"}, "make all", "make all"},
      {{"make all!"}, "make all", nullptr},
      {{"Make"}, "make all", nullptr},
      {{"aa::::::::::a"}, "aaaa", "a"},  // each application finds its own leftovers
      {{"ab:::::b"}, "aaab", "b"},       // occurrences spanning the replaced text
      {{"x::::::::::::::x"}, "x", "x"},
      {{":"}, "ls", "ls"},
      {{"a::::::::"}, "banana", "bnn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line: " + c.line + ", first argument: " + (c.args.empty() ? "" : c.args[0]));
    Arguments arguments(c.args);
    const char* chosen = matches_search_words(arguments.state, c.line.c_str())
                             ? apply_substitutions(arguments.state, c.line.c_str()).text
                             : nullptr;
    if (c.outcome == nullptr) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      ASSERT_NE(chosen, nullptr);
      EXPECT_STREQ(chosen, c.outcome);
    }
  }
}

TEST(ApplySubstitutions, LeavesAnUnrewrittenLineInPlace) {
  Arguments arguments({});
  const char* line = "ls -l";
  EXPECT_EQ(apply_substitutions(arguments.state, line).text, line);
}

TEST(ApplySubstitutions, RewritesUpToTheLongestArgument) {
  const std::string line(kMaxCommandLength - 1, 'a');
  Arguments grows_to_limit({"a:bb"});
  const char* rewritten = apply_substitutions(grows_to_limit.state, line.c_str()).text;
  ASSERT_NE(rewritten, nullptr);
  EXPECT_EQ(strlen(rewritten), kMaxCommandLength);
  EXPECT_EQ(std::string(rewritten, 2), "bb");

  Arguments prefix({"::::::::::::::::::::" + std::string(1000, 'x')});  // 20 applications
  const char* long_prefix = apply_substitutions(prefix.state, "ls").text;
  ASSERT_NE(long_prefix, nullptr);
  EXPECT_EQ(strlen(long_prefix), 20 * 1000 + 2);
}

TEST(ApplySubstitutionsDeathTest, RefusesAResultLongerThanTheLongestArgument) {
  const std::string line(kMaxCommandLength - 1, 'a');
  Arguments too_long({"a:bbb"});
  EXPECT_EXIT(apply_substitutions(too_long.state, line.c_str()), testing::ExitedWithCode(1),
              "^command too long\n$");
}

}  // namespace
