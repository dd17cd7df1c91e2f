// Choosing the command: the newest line that is no invocation of q, words that pick an older
// one, substitutions that rewrite it, and histories at the edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

TEST(Choose, RunsTheNewestLineThatIsNotAnInvocationOfItself) {
  Sandbox box;
  write_file(box.history, "make all\necho two\nq\n");
  const RunResult result = box.run("q");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "echo two\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(box.shell_starts(), (Starts{{kFakeShellName, "-c", "echo two"}}));
  EXPECT_EQ(read_file(box.history), "make all\necho two\nq\necho two\n");
}

TEST(Choose, ChoosesAndRewritesByArguments) {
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

TEST(Choose, EveryCommandCharacterMarksItsOwnInvocations) {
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

TEST(Choose, HistoryContentsAtTheEdges) {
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

TEST(Choose, LargeHistories) {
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

TEST(Choose, AnEmptyProgramNameIsRefused) {
  const Args names[] = {{}, {""}, {"/usr/bin/"}, {"dir/"}};
  for (const Args& argv : names) {
    SCOPED_TRACE(argv.empty() ? "no argument vector" : "argv[0]=" + argv[0]);
    // Memcheck takes an empty vector handed to execve for a bad argument of the test itself.
    if (argv.empty() && under_valgrind()) continue;
    // Nor can a launcher start a program with none: it names the program in its own arguments.
    if (argv.empty() && !test_launcher().empty()) continue;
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

TEST(Choose, ARewriteLongerThanTheLongestArgumentIsRefused) {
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

}  // namespace
