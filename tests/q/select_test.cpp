// The self-invocation filter, the backward scan, and search words with substitutions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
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
  Invocation invocation{};
  invocation.command_char = command_char;
  HistoryBuffer history = unloaded_history(best_search_setting());
  load_history(history, path.c_str());
  std::vector<std::string> lines;
  while (const char* line = next_candidate_line(invocation, history))
    lines.emplace_back(line);
  close(history.file);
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
    const char* chosen = matches_search_words(arguments.invocation, c.line.c_str())
                             ? apply_substitutions(arguments.invocation, c.line.c_str()).text
                             : nullptr;
    if (c.outcome == nullptr) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      ASSERT_NE(chosen, nullptr);
      EXPECT_STREQ(chosen, c.outcome);
    }
  }
}

TEST(RefuseCommandHoldingNewlineDeathTest, OnlyANewlineEndsTheRun) {
  refuse_command_holding_newline("make all\r\t\x1b");
  EXPECT_EXIT(refuse_command_holding_newline("make all\nrm -rf build"), testing::ExitedWithCode(1),
              "^command holds a newline\n$");
  EXPECT_EXIT(refuse_command_holding_newline("\n"), testing::ExitedWithCode(1), "");
}

// The chunked backward scan and its search for the key text, against the plain rules applied
// line by line to the whole file, with every search setting.

// Every command that the selection would offer, newest first, as go-back requests reach them:
// the whole lines of `content` (each up to its first NUL), newest first, that are no
// self-invocation and hold every search word, rewritten by the substitutions.
std::vector<std::string> expected_commands(const std::string& content,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> lines;
  for (size_t start = 0, newline; (newline = content.find('\n', start)) != std::string::npos;
       start = newline + 1) {
    const std::string line = content.substr(start, newline - start);
    lines.push_back(line.substr(0, line.find('\0')));
  }
  Arguments arguments(args);
  std::vector<std::string> commands;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (is_self_invocation(line->c_str(), 'q')) continue;
    if (!matches_search_words(arguments.invocation, line->c_str())) continue;
    if (const char* command = apply_substitutions(arguments.invocation, line->c_str()).text)
      commands.emplace_back(command);
  }
  return commands;
}

// The same as expected_commands, from the scan over the file as `search` says, read in chunks
// of the given sizes.
std::vector<std::string> scanned_commands(const HistoryFile& file,
                                          const std::vector<std::string>& args, size_t first_chunk,
                                          size_t largest_chunk, SearchSetting search) {
  Arguments arguments(args);
  Selection selection{unloaded_history(search), {}};
  selection.history.first_chunk = first_chunk;
  selection.history.largest_chunk = largest_chunk;
  load_history(selection.history, file.path.c_str());
  std::vector<std::string> commands;
  for (Command command;
       (command = select_command(arguments.invocation, selection)).text != nullptr;) {
    commands.emplace_back(command.text);
    release_command(command);
  }
  close(selection.history.file);
  return commands;
}

struct ChunkSizes {
  size_t first;
  size_t largest;
};

// From one byte at a time, through sizes that cut lines anywhere, to the defaults (0).
const ChunkSizes kChunkSizes[] = {{1, 1}, {1, 4}, {2, 3}, {3, 64}, {7, 7}, {16, 1024}, {0, 0}};

void expect_scan_follows_the_rules(const HistoryFile& file, const std::string& content,
                                   const std::vector<std::string>& args) {
  const std::vector<std::string> expected = expected_commands(content, args);
  for (const SearchSetting& setting : runnable_search_settings()) {
    for (const ChunkSizes& sizes : kChunkSizes) {
      SCOPED_TRACE(search_setting_name(setting) + ", chunks of " + std::to_string(sizes.first) +
                   " up to " + std::to_string(sizes.largest));
      EXPECT_EQ(scanned_commands(file, args, sizes.first, sizes.largest, setting), expected);
    }
  }
}

// Lines of bytes that matter to the scan: blanks, command positions, the command character,
// NULs, a byte above 0x7f; or, with `any_byte`, of any bytes. Most lines are short, some longer
// than most chunks above.
std::string random_history(std::mt19937& random, bool any_byte) {
  static const char kBytes[] = {'a', 'b', 'c',  'a',  'b',    ' ', ' ', 'q',
                                '|', '(', '\t', '\0', '\xff', 'x', 'y', 'z'};
  const size_t lines = random() % 40;
  std::string content;
  for (size_t i = 0; i < lines; ++i) {
    const size_t length = random() % 10 == 0 ? random() % 3000 : random() % 12;
    for (size_t j = 0; j < length; ++j)
      content += any_byte ? static_cast<char>(random() % 256) : kBytes[random() % sizeof kBytes];
    content += '\n';
  }
  // Sometimes a last line that is still being written.
  if (random() % 4 == 0) content += "ab c";
  return content;
}

// A word taken from the history, so that some lines hold it and others do not.
std::string word_from(const std::string& content, std::mt19937& random) {
  if (content.empty()) return "a";
  const size_t start = random() % content.size();
  std::string word = content.substr(start, 1 + random() % 20);
  word = word.substr(0, word.find_first_of(std::string("\n\0:", 3)));
  return word;
}

TEST(ChunkedScan, YieldsWhatTheLineByLineRulesChoose) {
  const std::vector<std::vector<std::string>> fixed_args = {
      {},         {"a"},     {"ab"},       {"b", "a"},
      {""},       {"", "c"}, {"\xff"},     {"q"},
      {"a\nb"},   {"a:b"},   {":x"},       {"ab::c"},
      {"", "b:"}, {"x c"},   {"c", "a:q"}, {"aaaaaaaaaaaaaaaaaaaaaaaaa"},
      {" a"},     {"|"},
  };
  std::mt19937 random(20240613);
  for (int round = 0; round < 80; ++round) {
    const std::string content = random_history(random, round % 4 == 3);
    const HistoryFile file(content);
    std::vector<std::vector<std::string>> all_args = fixed_args;
    all_args.push_back({word_from(content, random)});
    all_args.push_back({"a", word_from(content, random)});
    all_args.push_back({word_from(content, random) + ":X"});
    for (const auto& args : all_args) {
      SCOPED_TRACE("round " + std::to_string(round) + ", first argument " +
                   visible(args.empty() ? "(none)" : args[0]) + ", history " +
                   visible(content.substr(0, 200)));
      expect_scan_follows_the_rules(file, content, args);
      if (HasFailure()) return;
    }
  }
}

// Every place at which the first chunk can begin cuts the line that holds the word, its
// neighbours or a newline; the line is found and yielded whole all the same.
TEST(ChunkedScan, FindsTheWordWhereverAChunkBoundaryFalls) {
  const std::string content = "make all\nssh host\ngit commit -m kubectl-fix\nls -l\ncd /tmp\n";
  const HistoryFile file(content);
  for (const SearchSetting& setting : runnable_search_settings()) {
    for (size_t first = 1; first <= content.size(); ++first) {
      SCOPED_TRACE(search_setting_name(setting) + ", first chunk of " + std::to_string(first));
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"kubectl"}, {"-m kubectl-fix"}, {"ctl-f", "git"}, {"l\nc"}}) {
        EXPECT_EQ(scanned_commands(file, args, first, first, setting),
                  expected_commands(content, args));
      }
      EXPECT_EQ(scanned_commands(file, {}, first, 4 * first, setting),
                expected_commands(content, {}));
    }
  }
}

TEST(ChunkedScan, YieldsALineLongerThanManyChunksWhole) {
  std::string long_line(300000, 'x');
  long_line.replace(1000, 3, "key");
  const std::string content = "oldest\n" + long_line + "\nq x\nnewest key\n";
  const HistoryFile file(content);
  for (const SearchSetting& setting : runnable_search_settings()) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"key"}, {"xxk"}}) {
      SCOPED_TRACE(search_setting_name(setting) + ", " + (args.empty() ? "no word" : args[0]));
      EXPECT_EQ(scanned_commands(file, args, 64, 256, setting), expected_commands(content, args));
    }
  }
}

}  // namespace
