// The chunked backward scan and its search for the key text, against the plain rules applied
// line by line to the whole file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

std::string printable(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      shown += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }
  }
  return shown;
}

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
    if (!matches_search_words(arguments.state, line->c_str())) continue;
    if (const char* command = apply_substitutions(arguments.state, line->c_str()).text)
      commands.emplace_back(command);
  }
  return commands;
}

// A history file holding `content`.
struct HistoryFile {
  TempDir dir;
  std::string path = dir.file("history");
  explicit HistoryFile(const std::string& content) { write_file(path, content); }
};

// The same as expected_commands, from the scan over the file, read in chunks of the given sizes.
std::vector<std::string> scanned_commands(const HistoryFile& file,
                                          const std::vector<std::string>& args, size_t first_chunk,
                                          size_t largest_chunk) {
  Arguments arguments(args);
  RunState& state = arguments.state;
  state.environment.history = file.path.c_str();
  state.history_buffer.first_chunk = first_chunk;
  state.history_buffer.largest_chunk = largest_chunk;
  std::vector<std::string> commands;
  for (Command command; (command = select_command(state)).text != nullptr;) {
    commands.emplace_back(command.text);
    release_command(command);
  }
  close(state.history_buffer.file);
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
  for (const ChunkSizes& sizes : kChunkSizes) {
    SCOPED_TRACE("chunks of " + std::to_string(sizes.first) + " up to " +
                 std::to_string(sizes.largest));
    EXPECT_EQ(scanned_commands(file, args, sizes.first, sizes.largest), expected);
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
                   printable(args.empty() ? "(none)" : args[0]) + ", history " +
                   printable(content.substr(0, 200)));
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
  for (size_t first = 1; first <= content.size(); ++first) {
    SCOPED_TRACE("first chunk of " + std::to_string(first));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"kubectl"}, {"-m kubectl-fix"}, {"ctl-f", "git"}, {"l\nc"}}) {
      EXPECT_EQ(scanned_commands(file, args, first, first), expected_commands(content, args));
    }
    EXPECT_EQ(scanned_commands(file, {}, first, 4 * first), expected_commands(content, {}));
  }
}

TEST(ChunkedScan, YieldsALineLongerThanManyChunksWhole) {
  std::string long_line(300000, 'x');
  long_line.replace(1000, 3, "key");
  const std::string content = "oldest\n" + long_line + "\nq x\nnewest key\n";
  const HistoryFile file(content);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"key"}, {"xxk"}}) {
    SCOPED_TRACE(args.empty() ? "no word" : args[0]);
    EXPECT_EQ(scanned_commands(file, args, 64, 256), expected_commands(content, args));
  }
}

// Loads `content` with chunks of `chunk` bytes and scans every line.
RunState scan_everything(const std::string& path, const std::string& content, size_t chunk) {
  write_file(path, content);
  RunState state{};
  state.command_char = 'q';
  state.history_buffer.first_chunk = chunk;
  state.history_buffer.largest_chunk = chunk;
  load_history(state.history_buffer, path.c_str());
  while (next_candidate_line(state) != nullptr) {
  }
  close(state.history_buffer.file);
  return state;
}

TEST(ChunkedScan, TheBlockGrowsOnlyForALineLongerThanAChunk) {
  TempDir dir;
  std::string short_lines;
  while (short_lines.size() < 100000)
    short_lines += "git status\n";
  const RunState short_scan = scan_everything(dir.file("short"), short_lines, 4096);
  EXPECT_EQ(short_scan.history_buffer.capacity, 2 * 4096 + 2);
  // A line of a megabyte takes a block of the order of its length, not of a chunk more per read.
  const std::string long_line(1 << 20, 'x');
  const RunState long_scan =
      scan_everything(dir.file("long"), short_lines + long_line + "\n", 4096);
  EXPECT_GT(long_scan.history_buffer.capacity, long_line.size());
  EXPECT_LT(long_scan.history_buffer.capacity, 4 * long_line.size());
}

TEST(ChunkedScan, LinesAppendedAfterTheOpenAreNotSeen) {
  TempDir dir;
  const std::string path = dir.file("history");
  write_file(path, "old one\nold two\n");
  RunState state{};
  state.command_char = 'q';
  state.history_buffer.first_chunk = 4;
  state.history_buffer.largest_chunk = 4;
  load_history(state.history_buffer, path.c_str());
  write_file(path, "old one\nold two\nnew one\nnew two\n");
  std::vector<std::string> lines;
  while (const char* line = next_candidate_line(state))
    lines.emplace_back(line);
  close(state.history_buffer.file);
  EXPECT_EQ(lines, (std::vector<std::string>{"old two", "old one"}));
}

// A file cut shorter during the scan no longer holds the lines that were to be read: the run
// ends, as on a read error, before anything is chosen or appended.
TEST(ChunkedScanDeathTest, AFileThatShrinksDuringTheScanEndsTheRun) {
  TempDir dir;
  const std::string path = dir.file("history");
  std::string content;
  for (int i = 0; i < 100; ++i)
    content += "echo " + std::to_string(i) + "\n";
  for (const bool with_word : {false, true}) {
    SCOPED_TRACE(with_word ? "searching for a word" : "line by line");
    write_file(path, content);
    Arguments arguments(with_word ? std::vector<std::string>{"zzz"} : std::vector<std::string>{});
    RunState& state = arguments.state;
    state.history_buffer.first_chunk = 16;
    state.history_buffer.largest_chunk = 16;
    load_history(state.history_buffer, path.c_str());
    if (!with_word) {
      ASSERT_STREQ(next_candidate_line(state), "echo 99");
    }
    ASSERT_EQ(truncate(path.c_str(), 10), 0);
    EXPECT_EXIT(
        {
          while (next_candidate_line(state) != nullptr) {
          }
          exit(0);
        },
        testing::ExitedWithCode(1), "^" + path + ": shrank while being read\n$");
    close(state.history_buffer.file);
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
  for (const auto& [text, pattern, expected] : cases) {
    SCOPED_TRACE(printable(std::string(text)) + " / " + printable(std::string(pattern)));
    EXPECT_EQ(find_last_occurrence(text, pattern), expected);
  }
}

// Texts of every length up to a few blocks, over alphabets where the pattern's bytes are rare or
// common, against a search that tries every offset from the end.
TEST(FindLastOccurrence, AgreesWithATrialOfEveryOffset) {
  std::mt19937 random(7);
  const std::string alphabets[] = {"ab", "abcdefgh ", std::string("xyz\0\xff", 5), "ke ytl"};
  for (int round = 0; round < 3000; ++round) {
    const std::string& alphabet = alphabets[round % std::size(alphabets)];
    std::string text(random() % 200, ' ');
    for (char& c : text)
      c = alphabet[random() % alphabet.size()];
    std::string pattern(1 + random() % 6, ' ');
    for (char& c : pattern)
      c = alphabet[random() % alphabet.size()];
    if (random() % 3 == 0 && text.size() >= pattern.size())
      text.replace(random() % (text.size() - pattern.size() + 1), pattern.size(), pattern);
    size_t expected = std::string_view::npos;
    for (size_t at = text.size() + 1; pattern.size() <= text.size() && at-- > 0;) {
      if (text.compare(at, pattern.size(), pattern) == 0) {
        expected = at;
        break;
      }
    }
    SCOPED_TRACE(printable(text) + " / " + printable(pattern));
    ASSERT_EQ(find_last_occurrence(text, pattern), expected);
  }
}

}  // namespace
