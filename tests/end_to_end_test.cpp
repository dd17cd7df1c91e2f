// The real binary, started under chosen names with a temporary history and a fake shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

using Args = std::vector<std::string>;
using Starts = std::vector<std::vector<std::string>>;

const std::string kFakeShellName = last_path_component(FAKE_SHELL);

TEST(EndToEnd, RunsTheNewestLineThatIsNotAnInvocationOfItself) {
  Sandbox box;
  write_file(box.history, "make all\necho two\nq\n");
  const RunResult result = box.run("q");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "echo two\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(box.shell_starts(), (Starts{{kFakeShellName, "-c", "echo two"}}));
  EXPECT_EQ(read_file(box.history), "make all\necho two\nq\necho two\n");
}

TEST(EndToEnd, ChoosesAndRewritesByArguments) {
  const std::string history =
      "make all\nls -l /tmp\ncat a.c a.h\ngit commit -m 'x; y'\nq make\nqp ls\n";
  struct Case {
    Args args;
    std::string command;
  };
  const Case cases[] = {
      {{}, "git commit -m 'x; y'"},
      {{"make"}, "make all"},
      {{"-l", "ls"}, "ls -l /tmp"},
      {{"all:clean"}, "make clean"},
      {{"a::b"}, "cbt b.c a.h"},
      {{"make", "all:", "make:rm"}, "rm "},
      {{""}, "git commit -m 'x; y'"},
      {{"::"}, "git commit -m 'x; y'"},
      {{":echo "}, "echo git commit -m 'x; y'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Sandbox box;
    write_file(box.history, history);
    const RunResult result = box.run("q", c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.command + "\n");
    EXPECT_EQ(box.shell_starts(), (Starts{{kFakeShellName, "-c", c.command}}));
    EXPECT_EQ(read_file(box.history), history + c.command + "\n");
  }
}

TEST(EndToEnd, TheRunsStatusIsTheShells) {
  Sandbox box;
  box.env["FAKE_SHELL_STATUS"] = "7";
  write_file(box.history, "false\n");
  EXPECT_EQ(box.run("q").status, 7);
}

TEST(EndToEnd, PrintModePrintsRecordsAndNeverStartsTheShell) {
  for (const std::string name : {"qp", "/usr/local/bin/qp", "qpx"}) {
    SCOPED_TRACE(name);
    Sandbox box;
    box.env["SHELL"] = "/nonexistent";
    write_file(box.history, "make all\nqp\n");
    const RunResult result = box.run(name);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "make all\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(box.shell_starts(), Starts{});
    EXPECT_EQ(read_file(box.history), "make all\nqp\nmake all\n");
  }
}

TEST(EndToEnd, EveryCommandCharacterMarksItsOwnInvocations) {
  struct Case {
    std::string name;
    std::string history;
    std::string printed;
  };
  const Case cases[] = {
      {"qp", "ls\nq x\n", "ls"},
      {"+p", "ls\n+ x\n", "ls"},
      {"\xe9p", "ls\n\xe9 x\necho \xe9\n", "echo \xe9"},
      {"\xffp", "ls\n| \xff\n", "ls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    write_file(box.history, c.history);
    const RunResult result = box.run(c.name);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.printed + "\n");
  }
}

TEST(EndToEnd, HistoryContentsAtTheEdges) {
  struct Case {
    std::string label;
    std::string history;
    Args args;
    std::string printed;  // empty with status 1 for "command not matched"
    int status;
  };
  const std::string long_line = "echo " + std::string(100 * 1024, 'x');
  const Case cases[] = {
      {"empty file", "", {}, "", 1},
      {"one newline", "\n", {}, "\n", 0},
      {"CR LF", "ls\r\npwd\r\n", {}, "pwd\r\n", 0},
      {"NUL inside a line", std::string("echo a\0b\n", 9), {}, "echo a\n", 0},
      {"NUL hides a word", std::string("echo a\0word\n", 12), {"word"}, "", 1},
      {"no final newline", "ls\nhalf-writ", {}, "ls\n", 0},
      {"only self-invocations", "q\nq a\n", {}, "", 1},
      {"a line of 100 KB", "ls\n" + long_line + "\n", {}, long_line + "\n", 0},
      {"no match", "ls\n", {"zzz"}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    write_file(box.history, c.history);
    const RunResult result = box.run("qp", c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.printed);
    const std::string tail = c.history.empty() || c.history.back() == '\n' ? "" : "\n";
    if (c.status == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(read_file(box.history), c.history + tail + c.printed);
    } else {
      EXPECT_EQ(result.err, "command not matched\n");
      EXPECT_EQ(read_file(box.history), c.history);
    }
  }
}

TEST(EndToEnd, LargeHistories) {
  for (size_t size : {65534u, 65535u, 5u << 20}) {
    SCOPED_TRACE(size);
    std::string history = "echo oldest\n";
    while (history.size() < size - 8)
      history += "ls -la\n";
    history.resize(size - 8, 'x');
    history += "\necho n\n";
    ASSERT_EQ(history.size(), size);
    Sandbox box;
    write_file(box.history, history);
    EXPECT_EQ(box.run("qp").out, "echo n\n");
    EXPECT_EQ(box.run("qp", {"oldest"}).out, "echo oldest\n");
    EXPECT_EQ(read_file(box.history), history + "echo n\necho oldest\n");
  }
}

TEST(EndToEnd, HistoryThatCannotBeUsed) {
  Sandbox box;
  ASSERT_EQ(mkfifo(box.dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(box.dir.file("folder").c_str(), 0700), 0);
  struct Case {
    std::string history;  // "<unset>" removes the variable
    std::string err;
  };
  const Case cases[] = {
      {"<unset>", "$history not set\n"},
      {"", "$history not set\n"},
      {box.dir.file("missing"), box.dir.file("missing") + ": No such file or directory\n"},
      {box.dir.file("folder"), box.dir.file("folder") + ": Is a directory\n"},
      {box.dir.file("fifo"), box.dir.file("fifo") + ": not a regular file\n"},
      {"/dev/zero", "/dev/zero: not a regular file\n"},
      {"/dev/null", "/dev/null: not a regular file\n"},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"q", "qp"}) {
      SCOPED_TRACE(name + " with history=" + c.history);
      Sandbox run_box;
      if (c.history == "<unset>") {
        run_box.env.erase("history");
      } else {
        run_box.env["history"] = c.history;
      }
      Launch launch = run_box.launch(name, {"make", "a:b"});
      launch.timeout_seconds = 5;
      // A run that read /dev/zero as a history would fill any memory it was given.
      if (!sanitized_build() && !under_valgrind()) launch.memory_limit = 256l << 20;
      const RunResult result = run_program(launch);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(run_box.shell_starts(), Starts{});
    }
  }
}

TEST(EndToEnd, FollowsASymbolicLinkToTheHistory) {
  Sandbox box;
  write_file(box.history, "ls\n");
  const std::string link = box.dir.file("link");
  ASSERT_EQ(symlink(box.history.c_str(), link.c_str()), 0);
  box.env["history"] = link;
  EXPECT_EQ(box.run("qp").out, "ls\n");
  EXPECT_EQ(read_file(box.history), "ls\nls\n");
}

TEST(EndToEnd, AHistoryThatCannotBeWrittenIsRefusedEvenInPrintMode) {
  Sandbox box;
  chmod(box.dir.path.c_str(), 0755);
  write_file(box.history, "ls\n");
  chmod(box.history.c_str(), 0444);
  Launch launch = box.launch("qp");
  launch.as_nobody = true;  // mode bits do not stop root
  const RunResult result = run_program(launch);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, box.history + ": Permission denied\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(box.history), "ls\n");
}

TEST(EndToEnd, AnEmptyProgramNameIsRefused) {
  const Args names[] = {{}, {""}, {"/usr/bin/"}, {"dir/"}};
  for (const Args& argv : names) {
    SCOPED_TRACE(argv.empty() ? "no argument vector" : "argv[0]=" + argv[0]);
    // Memcheck takes an empty vector handed to execve for a bad argument of the test itself.
    if (argv.empty() && under_valgrind()) continue;
    Sandbox box;
    write_file(box.history, "ls\n");
    Launch launch = box.launch("");
    launch.argv = argv;
    const RunResult result = run_program(launch);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "empty program name\n");
    EXPECT_EQ(read_file(box.history), "ls\n");
    EXPECT_EQ(box.shell_starts(), Starts{});
  }
}

TEST(EndToEnd, ARewriteLongerThanTheLongestArgumentIsRefused) {
  Sandbox box;
  const std::string line(kMaxCommandLength - 1, 'a');
  write_file(box.history, line + "\n");
  const RunResult fits = box.run("qp", {"a:bb"});
  EXPECT_EQ(fits.status, 0);
  EXPECT_EQ(fits.out.size(), kMaxCommandLength + 1);
  const std::string before = read_file(box.history);
  const RunResult too_long = box.run("q", {"a:bbb"});
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(too_long.err, "command too long\n");
  EXPECT_EQ(read_file(box.history), before);
  EXPECT_EQ(box.shell_starts(), Starts{});
}

TEST(EndToEnd, ShellPathIsUsedAsGiven) {
  Sandbox box;
  const std::string shell_copy = box.dir.file("myshell");
  ASSERT_EQ(symlink(FAKE_SHELL, shell_copy.c_str()), 0);
  struct Case {
    std::string shell;  // "<unset>" removes the variable
    int status;
    std::string err_after_echo;
    Starts starts;
  };
  const Case cases[] = {
      {shell_copy, 0, "", {{"myshell", "-c", "echo hi"}}},
      {"myshell", 0, "", {{"myshell", "-c", "echo hi"}}},  // relative: the current folder, no PATH
      {"", 1, "No such file or directory\n", {}},
      {box.dir.file("missing"), 1, box.dir.file("missing") + ": No such file or directory\n", {}},
      {box.dir.path + "/", 1, box.dir.path + "/: Permission denied\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("SHELL=" + c.shell);
    write_file(box.history, "echo hi\n");
    write_file(box.shell_log, "");
    Sandbox run_box;
    Launch launch = box.launch("q");
    for (std::string& e : launch.env)
      if (e.rfind("SHELL=", 0) == 0) e = "SHELL=" + c.shell;
    launch.cwd = box.dir.path;
    const RunResult result = run_program(launch);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "echo hi\n" + c.err_after_echo);
    EXPECT_EQ(box.shell_starts(), c.starts);
    EXPECT_EQ(read_file(box.history), "echo hi\necho hi\n");  // recorded even when not run
  }
}

TEST(EndToEnd, WithoutShellTheCommandRunsThroughBinSh) {
  Sandbox box;
  const std::string marker = box.dir.file("marker");
  write_file(box.history, "echo \"$0\" > " + marker + "\n");
  box.env.erase("SHELL");
  const RunResult result = box.run("q");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(marker), "sh\n") << result.err;
}

TEST(EndToEnd, TheCommandReachesTheShellByteForByte) {
  const std::string command = "printf '%s' \"a;b\" | tr a b\t\x01\x7f\xff $HOME `x` \\n";
  Sandbox box;
  write_file(box.history, command + "\n");
  const RunResult result = box.run("q");
  EXPECT_EQ(result.err, command + "\n");
  EXPECT_EQ(box.shell_starts(), (Starts{{kFakeShellName, "-c", command}}));
  EXPECT_EQ(read_file(box.history), command + "\n" + command + "\n");
}

TEST(EndToEnd, TheShellInheritsNoDescriptorOfTheHistory) {
  Sandbox box;
  const std::string listing = box.dir.file("fds");
  write_file(box.history, "ls -l /proc/self/fd/ > " + listing + "\n");
  box.env.erase("SHELL");
  ASSERT_EQ(box.run("q").status, 0);
  const std::string fds = read_file(listing);
  EXPECT_NE(fds, "");
  EXPECT_EQ(fds.find(box.history), std::string::npos) << fds;
}

TEST(EndToEnd, TheShellRunsWithNoLockOnTheHistory) {
  Sandbox box;
  const std::string marker = box.dir.file("lock-status");
  // flock -n fails at once when any open file description holds a lock on the file.
  const std::string command = "flock -n -x \"$history\" true; echo $? > " + marker;
  box.env.erase("SHELL");
  for (const std::string name : {"q", "qq"}) {
    SCOPED_TRACE(name);
    write_file(box.history, command + "\n");
    write_file(marker, "");
    ASSERT_EQ(box.run(name, {}, "\n").status, 0);
    EXPECT_EQ(read_file(marker), "0\n");
  }
}

TEST(EndToEnd, PrintingToAFullDeviceFails) {
  Sandbox box;
  write_file(box.history, "ls\n");
  Launch launch = box.launch("qp");
  launch.stdout_path = "/dev/full";
  const RunResult result = run_program(launch);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "stdout: No space left on device\n");
  EXPECT_EQ(read_file(box.history), "ls\nls\n");
}

TEST(EndToEnd, AClosedStandardErrorNeverLetsDiagnosticsIntoTheHistory) {
  Sandbox box;
  write_file(box.history, "ls\n");
  Launch launch = box.launch("q", {"no-such-word"});
  launch.close_stderr = true;
  EXPECT_EQ(run_program(launch).status, 1);
  EXPECT_EQ(read_file(box.history), "ls\n");
}

TEST(EndToEnd, AFailedAppendWarnsLeavesNoPartialLineAndStillRuns) {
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
    EXPECT_NE(result.err.find(box.history + ": command not recorded: File too large\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(read_file(box.history), history);
  }
  EXPECT_EQ(box.run("qp").status, 0);
  EXPECT_EQ(read_file(box.history), history + "\necho a-rather-long-command\n");
}

}  // namespace
