// Loading the history file and appending the final command to it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "support.h"

namespace {

// Loads `path` into a fresh run state, as the first pass of a run does.
RunState load(const std::string& path) {
  RunState state{};
  state.command_char = 'q';
  load_history(state.history_buffer, path.c_str());
  return state;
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
    RunState state = load(path);
    append_history(state.history_buffer, c.command.c_str());
    EXPECT_EQ(read_file(path), c.after);
    EXPECT_EQ(state.history_buffer.file, -1);
  }
}

TEST(AppendHistory, AppendsTheLineItCameFromUnchanged) {
  TempDir dir;
  const std::string path = dir.file("history");
  write_file(path, "echo one\necho two\n");
  RunState state = load(path);
  const char* line = next_candidate_line(state);
  ASSERT_STREQ(line, "echo two");
  append_history(state.history_buffer, line);
  EXPECT_EQ(read_file(path), "echo one\necho two\necho two\n");
}

TEST(AppendHistory, FollowsLinesOthersAppendedAfterTheLoad) {
  TempDir dir;
  const std::string path = dir.file("history");
  write_file(path, "a\n");
  RunState state = load(path);
  write_file(path, "a\nb\nunfinished");
  append_history(state.history_buffer, "c");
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
        RunState state = load(path);
        append_history(state.history_buffer, line.c_str());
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
  write_file(dir.file("fifo-target"), "");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("missing"), "^" + dir.file("missing") + ": No such file or directory\n$"},
      {dir.path, "^" + dir.path + ": Is a directory\n$"},
      {dir.file("fifo"), "^" + dir.file("fifo") + ": not a regular file\n$"},
      {"/dev/zero", "^/dev/zero: not a regular file\n$"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EXIT(load(path), testing::ExitedWithCode(1), message);
  }
  HistoryBuffer history = unloaded_history();
  EXPECT_EXIT(load_history(history, nullptr), testing::ExitedWithCode(1), "^\\$history not set\n$");
  EXPECT_EXIT(load_history(history, ""), testing::ExitedWithCode(1), "^\\$history not set\n$");
}

}  // namespace
