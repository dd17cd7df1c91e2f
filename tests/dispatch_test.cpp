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

// A run state in `mode` with the history at `path` loaded and `shell` as SHELL.
RunState loaded_state(const std::string& path, const char* shell, bool print_mode, bool edit_mode) {
  RunState state{};
  state.command_char = 'q';
  state.print_mode = print_mode;
  state.edit_mode = edit_mode;
  state.environment = {path.c_str(), shell, nullptr, environ};
  state.history_buffer = unloaded_history();
  load_history(state.history_buffer, path.c_str());
  return state;
}

TEST(DispatchCommandDeathTest, PrintModeRecordsThenPrints) {
  const HistoryFile file("ls\n");
  const std::string printed = file.dir.file("stdout");
  EXPECT_EXIT(
      {
        if (freopen(printed.c_str(), "w", stdout) == nullptr) exit(99);
        RunState state = loaded_state(file.path, nullptr, true, false);
        exit(dispatch_command(state, borrowed_command("echo hi")));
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
          RunState state = loaded_state(file.path, "/bin/sh", false, edit_mode);
          dispatch_command(state, borrowed_command(command.c_str()));
        },
        testing::ExitedWithCode(0), "^" + echoed + "$");
    EXPECT_EQ(read_file(ran), "sh\n");  // started under the last component of its path
    EXPECT_EQ(read_file(file.path), "ls\n" + command + "\n");
  }
}

TEST(DispatchCommandDeathTest, AShellThatCannotStartIsReportedByItsPath) {
  const HistoryFile file("ls\n");
  const std::string shell = file.dir.file("no-such-shell");
  EXPECT_EXIT(
      {
        RunState state = loaded_state(file.path, shell.c_str(), false, false);
        dispatch_command(state, borrowed_command("pwd"));
      },
      testing::ExitedWithCode(1), "^pwd\n" + regex_quote(shell + ": " + strerror(ENOENT)) + "\n$");
  EXPECT_EQ(read_file(file.path), "ls\npwd\n");
}

std::vector<std::string> strings_of(char** environment) {
  std::vector<std::string> strings;
  for (; *environment != nullptr; ++environment)
    strings.emplace_back(*environment);
  return strings;
}

TEST(EnvironmentRunning, ReplacesQRunningAndKeepsEverythingElseInOrder) {
  using Strings = std::vector<std::string>;
  struct Case {
    Strings environment;
    const char* running;
    Strings expected;
  };
  const Case cases[] = {
      {{}, nullptr, {"Q_RUNNING=ls -l\n"}},
      {{"history=/h", "SHELL=/bin/sh"},
       nullptr,
       {"history=/h", "SHELL=/bin/sh", "Q_RUNNING=ls -l\n"}},
      {{"A=1", "Q_RUNNING=make\n", "B=2"}, "make\n", {"A=1", "B=2", "Q_RUNNING=make\nls -l\n"}},
      {{"Q_RUNNING=", "A=1"}, "", {"A=1", "Q_RUNNING=ls -l\n"}},
      // Every entry of the name goes; names that only begin the same stay.
      {{"Q_RUNNING=a\n", "Q_RUNNING=b\n", "Q_RUNNINGS=1", "Q_RUNNING"},
       "a\n",
       {"Q_RUNNINGS=1", "Q_RUNNING", "Q_RUNNING=a\nls -l\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.environment));
    Strings owned = c.environment;
    std::vector<char*> environment;
    for (std::string& entry : owned)
      environment.push_back(entry.data());
    environment.push_back(nullptr);
    EXPECT_EQ(strings_of(environment_running(environment.data(), c.running, "ls -l")), c.expected);
  }
}

}  // namespace
