// q-history import run in place: its usage, the entries it takes, and where it writes them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

extern "C" char** environ;

// Runs import with `args` for the history at `history`; yields its status.
int run_import_with(std::vector<std::string> args, const std::string& history) {
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  Environment environment{};
  environment.history = history.c_str();
  environment.entries = environ;
  return run_import(static_cast<int>(argv.size()), argv.data(), environment);
}

// As run_import_with, with what the run wrote to standard error.
std::pair<int, std::string> import_with(std::vector<std::string> args, const std::string& history) {
  testing::internal::CaptureStderr();
  const int status = run_import_with(std::move(args), history);
  return {status, testing::internal::GetCapturedStderr()};
}

TEST(Import, UsageErrors) {
  const std::string usage =
      "usage: q-history import [--if-missing] [--multiline-entries] bash|zsh|fish [FILE]\n";
  const std::vector<std::string> cases[] = {
      {},
      {"ksh"},
      {"--if-missing"},
      {"--multiline-entries", "zsh"},
      {"--later", "bash"},
      {"bash", "one", "two"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(import_with(args, "/nonexistent/history"), std::make_pair(2, usage));
  }
}

TEST(Import, FillsAMissingFileWithTheEntriesTheHistoryTakes) {
  TempDir dir;
  const std::string from = dir.file("bash_history");
  write_file(from, "ls\nexit\n\n#1700000000\nmake\nq-history forget ssh\nunfinished");
  const std::string history = dir.file("history");
  EXPECT_EQ(import_with({"bash", from}, history),
            std::make_pair(0, "q: 2 commands imported from " + from + "\n"));
  EXPECT_EQ(read_file(history), "ls\nmake\n");
  struct stat info;
  ASSERT_EQ(stat(history.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // The temporary file is gone; a second import on demand finds the file full.
  EXPECT_EQ(import_with({"--if-missing", "bash", from}, history), std::make_pair(1, std::string()));
  EXPECT_EXIT(run_import_with({"bash", from}, history), testing::ExitedWithCode(1),
              "^" + regex_quote(history) + ": not empty, nothing imported\n$");
  EXPECT_EQ(read_file(history), "ls\nmake\n");
}

TEST(Import, NoShellHistoryGivesAnEmptyFileAndAnEmptyFileIsFilled) {
  TempDir dir;
  const std::string history = dir.file("history");
  EXPECT_EQ(import_with({"zsh"}, history),
            std::make_pair(0, std::string("q: 0 commands imported from no history file\n")));
  EXPECT_EQ(read_file(history), "");
  const std::string from = dir.file("zsh_history");
  write_file(from, ": 1700000000:0;git status\n");
  EXPECT_EQ(import_with({"zsh", from}, history),
            std::make_pair(0, "q: 1 commands imported from " + from + "\n"));
  EXPECT_EQ(read_file(history), "git status\n");
}

}  // namespace
