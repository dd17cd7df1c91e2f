// The history file as a user has it: unusable, linked, read-only, full, shared by many runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cases.h"
#include "support.h"

namespace {

TEST(HistoryFile, HistoryThatCannotBeUsed) {
  Sandbox box;
  for (const UnusableHistory& c : unusable_histories(box.dir)) {
    for (const std::string name : {"q", "qp"}) {
      SCOPED_TRACE(name + " with history=" + c.value.value_or("(unset)"));
      Sandbox run_box;
      if (c.value) {
        run_box.env["history"] = *c.value;
      } else {
        run_box.env.erase("history");
      }
      Launch launch = run_box.launch(name, {"make", "a:b"});
      launch.timeout_seconds = 5;
      // A run that read /dev/zero as a history would fill any memory it was given. (qemu-user
      // would not apply the limit, and needs more address space itself.)
      if (!sanitized_build() && !under_valgrind() && !launched_by_qemu())
        launch.memory_limit = 256l << 20;
      const RunResult result = run_program(launch);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(run_box.shell_starts(), Starts{});
    }
  }
}

// zsh and fish cannot export a variable named history: their shell files export Q_HISTORY, which
// q reads where history is unset or empty.
TEST(HistoryFile, QHistoryNamesTheFileWhereHistoryIsUnsetOrEmpty) {
  struct Case {
    const char* history;    // null: unset; "HISTORY": the sandbox's file
    const char* q_history;  // null: unset; "OTHER": a second file
    const char* used;       // "HISTORY", "OTHER", or null for "$history not set"
  };
  const Case cases[] = {
      {nullptr, "OTHER", "OTHER"},     {"", "OTHER", "OTHER"},      {"HISTORY", "OTHER", "HISTORY"},
      {"HISTORY", nullptr, "HISTORY"}, {nullptr, nullptr, nullptr}, {"", nullptr, nullptr},
      {nullptr, "", nullptr},          {"", "", nullptr},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"qp", "q"}) {
      SCOPED_TRACE(name + " with history=" + (c.history ? c.history : "(unset)") +
                   ", Q_HISTORY=" + (c.q_history ? c.q_history : "(unset)"));
      Sandbox box;
      const std::string other = box.dir.file("other");
      write_file(box.history, "echo from history\n");
      write_file(other, "echo from other\n");
      const auto value = [&](const std::string& given) {
        return given == "HISTORY" ? box.history : given == "OTHER" ? other : given;
      };
      box.env.erase("history");
      if (c.history != nullptr) box.env["history"] = value(c.history);
      if (c.q_history != nullptr) box.env["Q_HISTORY"] = value(c.q_history);
      const RunResult result = box.run(name);
      if (c.used == nullptr) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "$history not set\n");
        EXPECT_EQ(read_file(box.history), "echo from history\n");
        EXPECT_EQ(read_file(other), "echo from other\n");
        continue;
      }
      const bool from_other = std::string(c.used) == "OTHER";
      const std::string command = from_other ? "echo from other" : "echo from history";
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(name == "qp" ? result.out : result.err, command + "\n");
      EXPECT_EQ(read_file(from_other ? other : box.history), command + "\n" + command + "\n");
      EXPECT_EQ(read_file(from_other ? box.history : other),
                (from_other ? "echo from history\n" : "echo from other\n"));
    }
  }
}

TEST(HistoryFile, FollowsASymbolicLinkToTheHistory) {
  Sandbox box;
  write_file(box.history, "ls\n");
  const std::string link = box.dir.file("link");
  ASSERT_EQ(symlink(box.history.c_str(), link.c_str()), 0);
  box.env["history"] = link;
  EXPECT_EQ(box.run("qp").out, "ls\n");
  EXPECT_EQ(read_file(box.history), "ls\nls\n");
}

TEST(HistoryFile, AHistoryThatCannotBeWrittenIsRefusedEvenInPrintMode) {
  // Mode bits do not stop root: root runs q as an unprivileged user, who must reach the history.
  const bool root = geteuid() == 0;
  const std::string base = root ? folder_every_user_reaches() : temp_base();
  if (base.empty()) GTEST_SKIP() << "no folder every user can pass through for the history";
  Sandbox box(base);
  ASSERT_EQ(chmod(box.dir.path.c_str(), 0755), 0);
  write_file(box.history, "ls\n");
  ASSERT_EQ(chmod(box.history.c_str(), 0444), 0);
  Launch launch = box.launch("qp");
  launch.unprivileged = true;
  const RunResult result = run_program(launch);
  if (!result.not_run.empty()) GTEST_SKIP() << result.not_run;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, box.history + ": " + strerror(EACCES) + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(box.history), "ls\n");
}

TEST(HistoryFile, AClosedStandardErrorNeverLetsDiagnosticsIntoTheHistory) {
  Sandbox box;
  write_file(box.history, "ls\n");
  Launch launch = box.launch("q", {"no-such-word"});
  launch.close_stderr = true;
  EXPECT_EQ(run_program(launch).status, 1);
  EXPECT_EQ(read_file(box.history), "ls\n");
}

TEST(HistoryFile, AFailedAppendWarnsLeavesNoPartialLineAndStillRuns) {
  Sandbox box;
  box.env["FAKE_SHELL_STATUS"] = "3";
  // The limit covers every file the run writes, so the history is larger than the rest.
  const std::string history = std::string(4000, '#') + "\necho a-rather-long-command\nhalf";
  write_file(box.history, history);
  for (const std::string name : {"qp", "q"}) {
    SCOPED_TRACE(name);
    Launch launch = box.launch(name);
    launch.file_size_limit = static_cast<long>(history.size()) + 5;
    const RunResult result = run_program(launch);
    EXPECT_EQ(result.status, name == "q" ? 3 : 0);
    EXPECT_NE(result.err.find(box.history + ": command not recorded: " + strerror(EFBIG) + "\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(read_file(box.history), history);
  }
  EXPECT_EQ(box.run("qp").status, 0);
  EXPECT_EQ(read_file(box.history), history + "\necho a-rather-long-command\n");
}

// The history loses its name while qq waits for its edit line: renamed over by a rewrite, removed,
// or replaced by a file that others can write. The accepted command goes to the file that the
// name leads to now when the rule lets it, and is only warned about otherwise; either way it runs
// and its status is q's.
TEST(HistoryFile, TheAppendFollowsAHistoryReplacedWhileAnEditWaits) {
  if (!test_launcher().empty()) GTEST_SKIP() << "the test starts q itself, without the launcher";
  struct Case {
    std::string label;
    bool replaced;        // a file takes the name; else the name is left free
    mode_t mode;          // the new file's
    std::string history;  // what the name leads to at the end; "" when nothing
    std::string warning;  // after the history's path
  };
  const Case cases[] = {
      {"replaced by a good file", true, 0600, "make all\nls\nmake all\n", ""},
      {"removed", false, 0, "", std::string("command not recorded: ") + strerror(ENOENT)},
      {"replaced by a file others can write", true, 0666, "make all\nls\n",
       "writable by other users; not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    write_file(box.history, "make all\n");
    int input[2];
    int errors[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(errors), 0);
    const std::string binary = binary_under_test();
    std::vector<std::string> variables = sanitizer_settings();
    for (const auto& [name, value] : box.env)
      variables.push_back(name + "=" + value);
    variables.push_back("FAKE_SHELL_STATUS=3");
    std::vector<char*> env;
    for (std::string& variable : variables)
      env.push_back(variable.data());
    env.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(errors[1], STDERR_FILENO);
      close(input[1]);
      close(errors[0]);
      char* const argv[] = {const_cast<char*>("qq"), nullptr};
      execve(binary.c_str(), argv, env.data());
      _exit(127);
    }
    close(input[0]);
    close(errors[1]);
    // The command shown for editing says that the history is loaded and q waits for the edit
    // line.
    std::string shown;
    pollfd readable{errors[0], POLLIN, 0};
    while (shown.find('\n') == std::string::npos && poll(&readable, 1, 20000) == 1) {
      char buffer[256];
      const ssize_t got = read(errors[0], buffer, sizeof buffer);
      if (got <= 0) break;
      shown.append(buffer, size_t(got));
    }
    EXPECT_EQ(shown, "make all\n");
    if (c.replaced) {
      const std::string replacement = box.dir.file("replacement");
      write_file(replacement, "make all\nls\n");
      ASSERT_EQ(chmod(replacement.c_str(), c.mode), 0);
      ASSERT_EQ(rename(replacement.c_str(), box.history.c_str()), 0);
    } else {
      ASSERT_EQ(unlink(box.history.c_str()), 0);
    }
    ASSERT_EQ(write(input[1], "\n", 1), 1);
    close(input[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string rest;
    char buffer[256];
    for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;)
      rest.append(buffer, size_t(got));
    close(errors[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << ": " << rest;
    EXPECT_EQ(rest, c.warning.empty() ? "" : box.history + ": " + c.warning + "\n");
    EXPECT_EQ(box.shell_starts(), (Starts{{kFakeShellName, "-c", "make all"}}));
    EXPECT_EQ(access(box.history.c_str(), F_OK) == 0 ? read_file(box.history) : "", c.history);
  }
}

}  // namespace
