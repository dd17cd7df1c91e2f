// q-history import run in place: its usage, the entries it takes, and where it writes them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "core/secrets.h"
#include "q-history/record.h"
#include "q-history/shell_history.h"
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

// What import should give for `file`: its entries as one reading hands them on, less those left
// out and those that hold a secret; and how many held one.
std::pair<std::string, size_t> expected_import(
    const std::function<void(std::string_view, EntrySink)>& read, const std::string& file) {
  std::pair<std::string, size_t> expected;
  const auto take = [](void* context, std::string_view entry) {
    auto& [lines, secrets] = *static_cast<std::pair<std::string, size_t>*>(context);
    if (is_left_out_of_history(entry)) return;
    if (find_secret(entry) != SecretKind::none) {
      ++secrets;
      return;
    }
    lines.append(entry).push_back('\n');
  };
  read(file, {take, &expected});
  return expected;
}

// Several megabytes, so that pieces are judged on threads and taken back in order: secrets, lines
// left out, entries longer than a read block and entries that continue across the pieces' ends.
TEST(Import, AHistoryJudgedInPiecesGivesTheEntriesOfOneReading) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::function<void(std::string_view, EntrySink)> read;
    std::function<std::string(int, const std::string&)> entry;  // the i-th entry of the file
  };
  const std::string token = "ghp_" + std::string(36, 'A');
  const auto command = [&token](int i) {
    if (i % 1000 == 999) return std::string(1100 * 1024 + i % 7, 'x');  // longer than a block
    if (i % 97 == 0) return "export GITHUB_TOKEN=" + token;
    if (i % 89 == 0) return std::string("exit");
    return "make -j" + std::to_string(i) + std::string(static_cast<size_t>(i % 61), 'y');
  };
  const Case cases[] = {
      {"bash",
       {"bash"},
       [](std::string_view file, EntrySink sink) { read_bash_history(file, false, sink); },
       [](int i, const std::string& line) { return line + (i % 5 == 0 ? "\r\n\n" : "\n"); }},
      {"bash, multi-line entries",
       {"--multiline-entries", "bash"},
       [](std::string_view file, EntrySink sink) { read_bash_history(file, true, sink); },
       [](int i, const std::string& line) {
         return "#" + std::to_string(1700000000 + i) + "\n" + line +
                (i % 3 == 0 ? "\ncat <<END\n" + line + "\nEND\n" : "\n");
       }},
      {"zsh",
       {"zsh"},
       [](std::string_view file, EntrySink sink) { read_zsh_history(file, sink); },
       [](int i, const std::string& line) {
         const std::string metafied = i % 11 == 0 ? "echo \x83\xa1\x83\xa2 " : "";
         return ": " + std::to_string(1700000000 + i) + ":0;" + metafied + line +
                (i % 4 == 0 ? "\\\n" + line + "\n" : "\n");
       }},
      {"fish",
       {"fish"},
       [](std::string_view file, EntrySink sink) { read_fish_history(file, sink); },
       [](int i, const std::string& line) {
         // Most commands again and again, some of them escaped.
         const std::string command =
             i % 3 == 0 ? line : "echo \\\\" + std::to_string(i % 701) + (i % 2 ? "" : " x");
         return "- cmd: " + command + "\n  when: " + std::to_string(1700000000 + i) + "\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string file;
    for (int i = 0; file.size() < (size_t{14} << 20); ++i)
      file += c.entry(i, command(i));
    const std::string from = dir.file("shell_history");
    write_file(from, file);
    const auto [lines, secrets] = expected_import(c.read, file);
    ASSERT_GT(secrets, 0u);
    std::vector<std::string> args = c.args;
    args.push_back(from);
    const std::string history = dir.file("history");
    const size_t count = static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
    EXPECT_EQ(
        import_with(args, history),
        std::make_pair(0, "q: " + std::to_string(count) + " commands imported from " + from + " (" +
                              std::to_string(secrets) + " left out: they hold secrets)\n"));
    EXPECT_TRUE(read_file(history) == lines);
  }
}

}  // namespace
