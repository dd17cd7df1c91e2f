// Recording the final command, then printing it or handing it to the shell.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

extern char** environ;

namespace {

// An invocation in `mode` with `shell` as SHELL, and the history at `path` loaded.
struct Loaded {
  Invocation invocation{};
  HistoryBuffer history = unloaded_history(best_search_setting());
};

Loaded loaded(const std::string& path, const char* shell, bool print_mode, bool edit_mode,
              bool unrecorded = false) {
  Loaded run;
  run.invocation.command_char = 'q';
  run.invocation.print_mode = print_mode;
  run.invocation.edit_mode = edit_mode;
  run.invocation.environment = {path.c_str(), shell,   nullptr, nullptr, environ,
                                unrecorded,   nullptr, nullptr, nullptr};
  load_history(run.history, path.c_str());
  return run;
}

TEST(DispatchCommandDeathTest, PrintModeRecordsThenPrints) {
  const HistoryFile file("ls\n");
  const std::string printed = file.dir.file("stdout");
  EXPECT_EXIT(
      {
        if (freopen(printed.c_str(), "w", stdout) == nullptr) exit(99);
        Loaded run = loaded(file.path, nullptr, true, false);
        exit(dispatch_command(run.invocation, run.history, borrowed_command("echo hi")));
      },
      testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(read_file(printed), "echo hi\n");
  EXPECT_EQ(read_file(file.path), "ls\necho hi\n");
}

TEST(DispatchCommandDeathTest, RunModeRecordsThenHandsTheCommandToTheShell) {
  const HistoryFile file("ls\n");
  const std::string ran = file.dir.file("ran");
  const std::string command = "echo \"$0\" > '" + ran + "'";
  for (const bool edit_mode : {false, true}) {
    SCOPED_TRACE(edit_mode ? "edit mode" : "plain mode");
    write_file(file.path, "ls\n");
    // Only outside edit mode is the command echoed: in edit mode it is on the screen already.
    const std::string echoed = edit_mode ? "" : regex_quote(command + "\n");
    EXPECT_EXIT(
        {
          Loaded run = loaded(file.path, "/bin/sh", false, edit_mode);
          dispatch_command(run.invocation, run.history, borrowed_command(command.c_str()));
        },
        testing::ExitedWithCode(0), "^" + echoed + "$");
    EXPECT_EQ(read_file(ran), "sh\n");  // started under the last component of its path
    EXPECT_EQ(read_file(file.path), "ls\n" + command + "\n");
  }
}

// The shell file says that the typed line is kept out of the shell's history: the command
// prints or runs all the same, and the history is left as it was.
TEST(DispatchCommandDeathTest, AnUnrecordedRunPrintsOrRunsAndAppendsNothing) {
  const HistoryFile file("ls\n");
  const std::string out = file.dir.file("out");
  const std::string command = "echo ran > '" + out + "'";
  for (const bool print_mode : {true, false}) {
    SCOPED_TRACE(print_mode ? "print mode" : "run mode");
    write_file(out, "");
    EXPECT_EXIT(
        {
          if (print_mode && freopen(out.c_str(), "w", stdout) == nullptr) exit(99);
          Loaded run = loaded(file.path, "/bin/sh", print_mode, false, true);
          exit(dispatch_command(run.invocation, run.history, borrowed_command(command.c_str())));
        },
        testing::ExitedWithCode(0), print_mode ? "^$" : "^" + regex_quote(command + "\n") + "$");
    EXPECT_EQ(read_file(out), print_mode ? command + "\n" : "ran\n");
    EXPECT_EQ(read_file(file.path), "ls\n");
  }
}

TEST(DispatchCommandDeathTest, AShellThatCannotStartIsReportedByItsPath) {
  const HistoryFile file("ls\n");
  const std::string shell = file.dir.file("no-such-shell");
  EXPECT_EXIT(
      {
        Loaded run = loaded(file.path, shell.c_str(), false, false);
        dispatch_command(run.invocation, run.history, borrowed_command("pwd"));
      },
      testing::ExitedWithCode(1), "^pwd\n" + regex_quote(shell + ": " + strerror(ENOENT)) + "\n$");
  EXPECT_EQ(read_file(file.path), "ls\npwd\n");
}

}  // namespace
