// The history file: loading it, the backward scan over its window, appending the final command.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "cases.h"
#include "support.h"

namespace {

// Loads `path` into a fresh history, as the first pass of a run does; `path` must outlive it.
HistoryBuffer load(const std::string& path) {
  HistoryBuffer history = unloaded_history(best_search_setting());
  load_history(history, path.c_str());
  return history;
}

TEST(AppendHistory, AddsOneWholeLineAndClosesTheFile) {
  struct Case {
    std::string before;
    std::string command;
    std::string after;
  };
  const Case cases[] = {
      {"ls\n", "make", "ls\nmake\n"},
      {"", "make", "make\n"},
      {"ls\n", "", "ls\n\n"},
      {"ls\nhalf", "make", "ls\nhalf\nmake\n"},  // an unfinished line is ended first
      {"\n", "a\tb 'c' \x01\xff", "\na\tb 'c' \x01\xff\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("before: " + c.before);
    TempDir dir;
    const std::string path = dir.file("history");
    write_file(path, c.before);
    HistoryBuffer history = load(path);
    append_history(history, c.command.c_str());
    EXPECT_EQ(read_file(path), c.after);
    EXPECT_EQ(history.file, -1);
  }
}

// A line of the window is appended from where it lies: it and the scan over the lines before it
// are as they were, also for the oldest line, which starts the window.
TEST(AppendHistory, AppendsTheLineItCameFromUnchanged) {
  struct Case {
    std::string content;
    std::string line;
    const char* older;
  };
  const Case cases[] = {
      {"echo one\necho two\n", "echo two", "echo one"},
      {"only\n", "only", nullptr},
      {"a\nhalf", "a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    const std::string path = dir.file("history");
    write_file(path, c.content);
    HistoryBuffer history = load(path);
    const char* line = next_older_line(history);
    ASSERT_STREQ(line, c.line.c_str());
    append_history(history, line);
    EXPECT_EQ(read_file(path), c.content + (c.content.back() == '\n' ? "" : "\n") + c.line + "\n");
    EXPECT_STREQ(line, c.line.c_str());
    EXPECT_STREQ(next_older_line(history), c.older);
  }
}

TEST(AppendHistory, FollowsLinesOthersAppendedAfterTheLoad) {
  TempDir dir;
  const std::string path = dir.file("history");
  write_file(path, "a\n");
  HistoryBuffer history = load(path);
  write_file(path, "a\nb\nunfinished");
  append_history(history, "c");
  EXPECT_EQ(read_file(path), "a\nb\nunfinished\nc\n");
}

// Several processes append lines of up to 70 KB at once: every line arrives whole.
TEST(AppendHistory, ConcurrentAppendsNeitherLoseNorInterleaveLines) {
  TempDir dir;
  const std::string path = dir.file("history");
  write_file(path, "start\n");
  constexpr int kWriters = 24;
  constexpr int kLinesEach = 30;
  const size_t sizes[] = {40, 5000, 70000};
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kLinesEach; ++i) {
        std::string line = "w" + std::to_string(w) + "-" + std::to_string(i) + " ";
        line.resize(sizes[(w + i) % 3], static_cast<char>('a' + w % 26));
        HistoryBuffer history = load(path);
        append_history(history, line.c_str());
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<std::string, int> seen;
  std::istringstream lines(read_file(path));
  size_t total = 0;
  for (std::string line; std::getline(lines, line);) {
    ++total;
    if (line == "start") continue;
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << "torn line";
    const std::string id = line.substr(0, space);
    const int w = std::stoi(id.substr(1, id.find('-') - 1));
    const int i = std::stoi(id.substr(id.find('-') + 1));
    ASSERT_EQ(line.size(), sizes[(w + i) % 3]) << id;
    ASSERT_EQ(line.find_first_not_of(static_cast<char>('a' + w % 26), space + 1), std::string::npos)
        << "interleaved bytes in " << id;
    ++seen[id];
  }
  EXPECT_EQ(total, 1u + kWriters * kLinesEach);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLinesEach));
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto& s) { return s.second == 1; }));
}

TEST(LoadHistoryDeathTest, ReportsEveryFailureWithStatusOne) {
  TempDir dir;
  for (const UnusableHistory& c : unusable_histories(dir)) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    HistoryBuffer history = unloaded_history(best_search_setting());
    EXPECT_EXIT(load_history(history, c.value ? c.value->c_str() : nullptr),
                testing::ExitedWithCode(1), "^" + regex_quote(c.err) + "$");
  }
}

// The chunk sizes of a scan: quick growth while the chunk stays in the cache, then held back by
// what has been read (the cost follows the match's distance) and by what is left to read (the
// new pages must pay).
TEST(ChunkAfter, GrowsAsTheReadAndTheUnreadPartAllow) {
  constexpr size_t kKiB = 1024;
  constexpr int64_t kMiB = 1 << 20;
  struct Case {
    size_t next;
    size_t largest;
    int64_t read;
    int64_t unread;
    size_t expected;
  };
  const Case cases[] = {
      {16 * kKiB, 2048 * kKiB, 16 * 1024, 10 * kMiB, 64 * kKiB},
      {64 * kKiB, 2048 * kKiB, 80 * 1024, 10 * kMiB, 256 * kKiB},
      {16, 128, 16, 1000, 64},
      {64, 128, 80, 1000, 128},
      {256 * kKiB, 256 * kKiB, 1024 * kMiB, 1024 * kMiB, 256 * kKiB},
      {256 * kKiB, 2048 * kKiB, 1 * kMiB, 1024 * kMiB, 256 * kKiB},     // little read yet
      {256 * kKiB, 2048 * kKiB, 16 * kMiB, 1024 * kMiB, 512 * kKiB},    // a thirty-second
      {256 * kKiB, 2048 * kKiB, 64 * kMiB, 1024 * kMiB, 1024 * kKiB},   // four times at most
      {1024 * kKiB, 2048 * kKiB, 64 * kMiB, 1024 * kMiB, 2048 * kKiB},  // pays over 256 MB
      {1024 * kKiB, 1024 * kKiB, 64 * kMiB, 1024 * kMiB, 1024 * kKiB},  // the largest
      {256 * kKiB, 2048 * kKiB, 64 * kMiB, 36 * kMiB, 512 * kKiB},      // 1 MB needs 64 MB
      {256 * kKiB, 2048 * kKiB, 64 * kMiB, 10 * kMiB, 256 * kKiB},      // 512 KB needs 16 MB
      {1024 * kKiB, 2048 * kKiB, 64 * kMiB, 10 * kMiB, 1024 * kKiB},    // never shrinks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.next) + " after " + std::to_string(c.read) + ", " +
                 std::to_string(c.unread) + " left");
    EXPECT_EQ(chunk_after(c.next, c.largest, c.read, c.unread), c.expected);
  }
}

// A history loaded from `path` with chunks of `first` bytes growing up to `largest`.
HistoryBuffer load_in_chunks(const std::string& path, size_t first, size_t largest,
                             SearchSetting search = best_search_setting()) {
  HistoryBuffer history = unloaded_history(search);
  history.first_chunk = first;
  history.largest_chunk = largest;
  load_history(history, path.c_str());
  return history;
}

// Loads `content` with chunks of `chunk` bytes and scans every line.
HistoryBuffer scan_everything(const std::string& path, const std::string& content, size_t chunk) {
  write_file(path, content);
  HistoryBuffer history = load_in_chunks(path, chunk, chunk);
  while (next_older_line(history) != nullptr) {
  }
  close(history.file);
  return history;
}

TEST(HistoryScan, TheBlockGrowsOnlyForALineLongerThanAChunk) {
  TempDir dir;
  std::string short_lines;
  while (short_lines.size() < 100000)
    short_lines += "git status\n";
  const HistoryBuffer short_scan = scan_everything(dir.file("short"), short_lines, 4096);
  EXPECT_EQ(short_scan.capacity, 2 * 4096 + 2);
  // A line of a megabyte takes a block of the order of its length, not of a chunk more per read.
  const std::string long_line(1 << 20, 'x');
  const HistoryBuffer long_scan =
      scan_everything(dir.file("long"), short_lines + long_line + "\n", 4096);
  EXPECT_GT(long_scan.capacity, long_line.size());
  EXPECT_LT(long_scan.capacity, 4 * long_line.size());
}

TEST(HistoryScan, LinesAppendedAfterTheOpenAreNotSeen) {
  TempDir dir;
  const std::string path = dir.file("history");
  write_file(path, "old one\nold two\n");
  HistoryBuffer history = load_in_chunks(path, 4, 4);
  write_file(path, "old one\nold two\nnew one\nnew two\n");
  std::vector<std::string> lines;
  while (const char* line = next_older_line(history))
    lines.emplace_back(line);
  close(history.file);
  EXPECT_EQ(lines, (std::vector<std::string>{"old two", "old one"}));
}

// A file cut shorter during the scan no longer holds the lines that were to be read: the run
// ends, as on a read error, before anything is chosen or appended.
TEST(HistoryScanDeathTest, AFileThatShrinksDuringTheScanEndsTheRun) {
  TempDir dir;
  const std::string path = dir.file("history");
  std::string content;
  for (int i = 0; i < 100; ++i)
    content += "echo " + std::to_string(i) + "\n";
  for (const bool with_word : {false, true}) {
    SCOPED_TRACE(with_word ? "searching for a word" : "line by line");
    write_file(path, content);
    HistoryBuffer history = load_in_chunks(path, 16, 16);
    const auto next = [&] {
      return with_word ? next_older_line_holding(history, "zzz") : next_older_line(history);
    };
    if (!with_word) {
      ASSERT_STREQ(next(), "echo 99");
    }
    ASSERT_EQ(truncate(path.c_str(), 10), 0);
    EXPECT_EXIT(
        {
          while (next() != nullptr) {
          }
          exit(0);
        },
        testing::ExitedWithCode(1), "^" + regex_quote(path) + ": shrank while being read\n$");
    close(history.file);
  }
}

// The next older line holding a key, with every search setting and chunk boundaries anywhere
// (lines longer than a chunk, with the key at either end, in the middle or nowhere), against a
// line-by-line reading of the file.
TEST(HistoryScan, YieldsEachLineHoldingTheKeyNewestFirst) {
  const std::string content =
      "make all\nssh kube\n\nkubectl get\necho a line with no key in it\nls\n"
      "echo the kube in the middle of a line\nkubectl-fix kube\nunfinished kube";
  const HistoryFile file(content);
  for (const SearchSetting& setting : runnable_search_settings()) {
    for (size_t chunk = 1; chunk <= content.size(); ++chunk) {
      SCOPED_TRACE(search_setting_name(setting) + ", chunks of " + std::to_string(chunk));
      HistoryBuffer history = load_in_chunks(file.path, chunk, chunk, setting);
      std::vector<std::string> lines;
      while (const char* line = next_older_line_holding(history, "kube"))
        lines.emplace_back(line);
      close(history.file);
      EXPECT_EQ(lines, (std::vector<std::string>{"kubectl-fix kube",
                                                 "echo the kube in the middle of a line",
                                                 "kubectl get", "ssh kube"}));
    }
  }
}

// Lines much longer than a chunk, with the key at the start, in the middle and at the end: the
// scan lets go of all but a few bytes of each while it searches, and a line that holds the key
// is still yielded whole, its newer part read back, also in several pieces.
TEST(HistoryScan, YieldsALongLineHoldingTheKeyWhole) {
  const std::string at_start = "kube " + std::string(200000, 'x');
  const std::string in_middle = std::string(150000, 'y') + " kube " + std::string(150000, 'y');
  const std::string at_end = std::string(300000, 'z') + " kube";
  std::string content = at_start + "\n";
  for (const std::string* line : {&in_middle, &at_end}) {
    for (int i = 0; i < 50; ++i)
      content += "ls\n";
    content += *line + "\n";
  }
  content += "ls\n";
  const HistoryFile file(content);
  for (const size_t chunk : {size_t{1000}, size_t{4096}, size_t{65536}, size_t{0}}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    HistoryBuffer history = load_in_chunks(file.path, chunk, chunk);
    std::vector<std::string> lines;
    while (const char* line = next_older_line_holding(history, "kube"))
      lines.emplace_back(line);
    close(history.file);
    EXPECT_EQ(lines, (std::vector<std::string>{at_end, in_middle, at_start}));
  }
}
}  // namespace
