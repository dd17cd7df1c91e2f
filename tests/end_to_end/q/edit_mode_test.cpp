// Edit mode through the real binary: edit lines on standard input, and in a real terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cases.h"
#include "support.h"

namespace {

// Every go-back drops the command it showed: 20,000 of them through rewritten commands take no
// more memory than through the lines themselves.
TEST(EditEndToEnd, GoingBackOftenKeepsMemoryBoundedWithASubstitution) {
  if (sanitized_build()) GTEST_SKIP() << "the sanitizers hold freed blocks in quarantine";
  if (under_valgrind()) GTEST_SKIP() << "memcheck's own memory hides q's";
  if (!test_launcher().empty()) GTEST_SKIP() << "the peak would be the launcher's, not q's";
  constexpr int kLines = 20000;
  std::string history;
  for (int i = 0; i < kLines; ++i)
    history += "echo a " + std::to_string(i) + " " + std::string(500, 'x') + "\n";
  std::string go_backs;
  for (int i = 0; i < kLines; ++i)
    go_backs += "q\n";
  long peak_kb[2] = {};
  for (const bool substituting : {false, true}) {
    SCOPED_TRACE(substituting ? "with a:b" : "without arguments");
    Sandbox box;
    write_file(box.history, history);
    Launch launch = box.launch("qq", substituting ? Args{"a:b"} : Args{}, go_backs);
    const std::string peak = box.dir.file("peak");
    launch.argv.insert(launch.argv.begin(), {"peak_memory", peak, launch.program});
    launch.program = PEAK_MEMORY;
    const RunResult result = run_program(launch);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.ends_with("command not matched\n"));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), kLines + 1);
    EXPECT_EQ(read_file(box.history), history);
    peak_kb[substituting] = std::stol(read_file(peak));
  }
  // The rewritten commands add up to ten megabytes; a few blocks of the allocator's may stay.
  EXPECT_LT(peak_kb[1], peak_kb[0] + 4096) << "peak kB without arguments: " << peak_kb[0];
}

// Runs q with `input` written into a pipe on its standard input, one line per write.
RunResult run_with_pipe(const Sandbox& box, const std::string& name, const std::string& input) {
  const std::string fifo = box.dir.file("pipe");
  unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  std::thread writer([&] {
    // A run that ends before reading everything closes the pipe: the write then fails with
    // EPIPE instead of raising SIGPIPE, which is directed at this thread and blocked in it.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = open(fifo.c_str(), O_WRONLY);
    std::istringstream lines(input);
    for (std::string line; std::getline(lines, line);) {
      line += '\n';
      if (write(fd, line.data(), line.size()) < 0) break;
    }
    close(fd);
  });
  Launch launch = box.launch(name);
  launch.stdin_path = fifo;
  const RunResult result = run_program(launch);
  writer.join();
  return result;
}

TEST(EditEndToEnd, RunsOrPrintsTheAcceptedCommand) {
  const std::string history = "make all install\nqq\n";
  for (const std::string name : {"qq", "qqp", "/usr/bin/qq"}) {
    for (const bool through_pipe : {false, true}) {
      SCOPED_TRACE(name + (through_pipe ? " through a pipe" : " from a file"));
      Sandbox box;
      write_file(box.history, history);
      const std::string input = "        $\n\nunread\n";
      const RunResult result =
          through_pipe ? run_with_pipe(box, name, input) : box.run(name, {}, input);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "make all install\nmake all\n");
      const bool printing = name == "qqp";
      EXPECT_EQ(result.out, printing ? "make all\n" : "");
      EXPECT_EQ(box.shell_starts(),
                printing ? Starts{} : (Starts{{kFakeShellName, "-c", "make all"}}));
      EXPECT_EQ(read_file(box.history), history + "make all\n");
    }
  }
}

TEST(EditEndToEnd, InputAfterTheAcceptedLineIsLeftForTheCommand) {
  Sandbox box;
  const std::string copy = box.dir.file("copy");
  write_file(box.history, "cat > " + copy + "\n");
  box.env.erase("SHELL");
  const RunResult result = box.run("qq", {}, "\nfor the command\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(copy), "for the command\n");
}

TEST(EditEndToEnd, GoingBackTakesTheNextOlderMatch) {
  std::string many = "echo a\n";
  for (int i = 0; i < 50; ++i)
    many += "echo b\n";
  many += "echo c\n";
  for (int i = 0; i < 50; ++i)
    many += "echo b\n";
  struct Case {
    std::string label;
    std::string history;
    Args args;
    std::string input;
    std::string err;
    std::string accepted;  // empty: no older match
  };
  const Case cases[] = {
      {"accept unchanged", "ls one\nls two\nqq\n", {}, "\n", "ls two\n", "ls two"},
      {"go back", "ls one\nls two\nqq\n", {}, "q\n\n", "ls two\nls one\n", "ls one"},
      {"go back after edits",
       "ls one\nls two\nqq\n",
       {},
       "   x\nq\n\n",
       "ls two\nls xwo\nls one\n",
       "ls one"},
      {"go back with a substitution",
       "cat one\nls one\nqq one:1\n",
       {"one:1"},
       "q\n\n",
       "ls 1\ncat 1\n",
       "cat 1"},
      {"go back past rejected lines",
       "ls one\npwd\nqq x\nls two\n",
       {"ls"},
       "q\n\n",
       "ls two\nls one\n",
       "ls one"},
      {"insert, then go back",
       "ls /tmp\nls foo\n",
       {"ls"},
       "  ^ -l\nq\n\n",
       "ls foo\nls -l foo\nls /tmp\n",
       "ls /tmp"},
      {"an empty line", "ls\n\n", {}, "x\n\n", "\nx\n", "x"},
      {"no older match",
       "ls one\nls two\nqq\n",
       {},
       "q\nq\n",
       "ls two\nls one\ncommand not matched\n",
       ""},
      {"no older match after edits", "ls\n", {}, "x\nq\n", "ls\nxs\ncommand not matched\n", ""},
      // Every run appends its command: going back passes over the copies of what was shown.
      {"two copies", "echo a\necho b\necho b\n", {"echo"}, "q\n\n", "echo b\necho a\n", "echo a"},
      {"many copies", many, {"echo"}, "q\nq\n\n", "echo b\necho c\necho a\n", "echo a"},
      {"only copies", "echo b\necho b\necho b\n", {}, "q\n", "echo b\ncommand not matched\n", ""},
      {"the first shown is the newest", "echo b\necho b\n", {}, "\n", "echo b\n", "echo b"},
      // Two lines that a substitution makes equal.
      {"equal once rewritten",
       "ls a c\nls a b\nls b a\n",
       {"a:b"},
       "q\n\n",
       "ls b b\nls b c\n",
       "ls b c"},
      // The edited commands shown do not count.
      {"an edit equal to an older line",
       "ls two\nls xwo\n",
       {},
       "   t\nq\n\n",
       "ls xwo\nls two\nls two\n",
       "ls two"},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"qq", "qqp"}) {
      SCOPED_TRACE(name + ": " + c.label);
      Sandbox box;
      write_file(box.history, c.history);
      const RunResult result = box.run(name, c.args, c.input);
      EXPECT_EQ(result.err, c.err);
      if (c.accepted.empty()) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_file(box.history), c.history);
        EXPECT_EQ(box.shell_starts(), Starts{});
      } else {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, name == "qqp" ? c.accepted + "\n" : "");
        EXPECT_EQ(read_file(box.history), c.history + c.accepted + "\n");
        EXPECT_EQ(box.shell_starts(),
                  name == "qqp" ? Starts{} : (Starts{{kFakeShellName, "-c", c.accepted}}));
      }
    }
  }
}

// The example of the fault: after one run of `q echo`, each go-back showed `echo b` again.
TEST(EditEndToEnd, GoingBackAfterARunThatAppendedItsCommand) {
  Sandbox box;
  write_file(box.history, "echo a\necho b\n");
  ASSERT_EQ(box.run("q", {"echo"}).status, 0);
  const RunResult result = box.run("qqp", {"echo"}, "q\n\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "echo b\necho a\n");
  EXPECT_EQ(result.out, "echo a\n");
}

TEST(EditEndToEnd, AnEditLineWithAControlByteIsNotUsed) {
  using namespace std::string_literals;
  const std::string notice = "edit line holds a control character; not used\n";
  struct Case {
    std::string label;
    std::string input;
    std::string err;       // after the first display of "echo Yf"
    std::string accepted;  // empty: the run ends with status 1
  };
  const Case cases[] = {
      {"ESC of an arrow key", "     X\x1b[DZ\n     Z\n\n", notice + "echo Yf\necho Zf\n",
       "echo Zf"},
      {"0x01", "\x01\n     Z\n\n", notice + "echo Yf\necho Zf\n", "echo Zf"},
      {"DEL", "     Z\x7f\n     Z\n\n", notice + "echo Yf\necho Zf\n", "echo Zf"},
      {"CR before the newline", "     Z\r\n\n", notice + "echo Yf\n", "echo Yf"},
      {"NUL", "  \0\n\n"s, notice + "echo Yf\n", "echo Yf"},
      {"in an edited command", "x\n^\x01\n\n", "xcho Yf\n" + notice + "xcho Yf\n", "xcho Yf"},
      {"then a go-back", "\x1b\nq\n\n", notice + "echo Yf\necho X\n", "echo X"},
      {"a tab still edits", "\t\x02\n\tZ\n\n", notice + "echo Yf\necho Yf\tZ\n", "echo Yf\tZ"},
      {"then the end of input", "\x01\n", notice + "echo Yf\n", ""},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"qq", "qqp"}) {
      SCOPED_TRACE(name + ": " + c.label);
      Sandbox box;
      write_file(box.history, "echo X\necho Yf\n");
      const RunResult result = box.run(name, {}, c.input);
      EXPECT_EQ(result.err, "echo Yf\n" + c.err);
      if (c.accepted.empty()) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_file(box.history), "echo X\necho Yf\n");
        continue;
      }
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, name == "qqp" ? c.accepted + "\n" : "");
      EXPECT_EQ(read_file(box.history), "echo X\necho Yf\n" + c.accepted + "\n");
      EXPECT_EQ(box.shell_starts(),
                name == "qqp" ? Starts{} : (Starts{{kFakeShellName, "-c", c.accepted}}));
    }
  }
}

// "command too long" still ends the run while the line is read.
TEST(EditEndToEnd, AnEditLineWithAControlByteTooLongForTheLimit) {
  const std::string shown(kMaxCommandLength - 2, 'a');
  Sandbox box;
  write_file(box.history, shown + "\n");
  const RunResult result = box.run("qqp", {},
                                   "+\x01"
                                   "bc\n\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err == shown + "\ncommand too long\n");
  EXPECT_TRUE(read_file(box.history) == shown + "\n");
}

TEST(EditEndToEnd, EveryCommandCharacterGoesBack) {
  for (const std::string name : {"++", "\x80\x80", "\xe9\xe9p", "\xff\xffp"}) {
    SCOPED_TRACE(name);
    const std::string go_back(1, name[0]);
    Sandbox box;
    const std::string history = "ls one\nls two\n" + name + "\n";
    write_file(box.history, history);
    const RunResult result = box.run(name, {}, go_back + "\n" + go_back + "x\n\n");
    EXPECT_EQ(result.status, 0);
    const std::string edited = go_back == "+" ? "ls onex" : go_back + "x one";
    EXPECT_EQ(result.err, "ls two\nls one\n" + edited + "\n");
    EXPECT_EQ(read_file(box.history), history + edited + "\n");
  }
}

TEST(EditEndToEnd, EndOfInputAnywhereEndsTheRunWithNothingRecorded) {
  for (const EndOfEditInput& c : kEndsOfEditInput) {
    for (const std::string name : {"qq", "qqp"}) {
      SCOPED_TRACE(name + ": " + c.label);
      Sandbox box;
      write_file(box.history, c.history);
      const RunResult result = box.run(name, {}, c.input);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(read_file(box.history), c.history);
      EXPECT_EQ(box.shell_starts(), Starts{});
    }
  }
}

TEST(EditEndToEnd, StandardInputThatHoldsNoEditLine) {
  Sandbox box;
  ASSERT_EQ(mkdir(box.dir.file("folder").c_str(), 0700), 0);
  struct Case {
    std::string stdin_path;  // "<closed>": no standard input at all
    std::string err;
  };
  const Case cases[] = {
      {"<closed>", "ls\n"},
      {"/dev/null", "ls\n"},
      {box.dir.file("folder"), "ls\n"},
      {"/dev/zero", "ls\ncommand too long\n"},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"qq", "qqp"}) {
      SCOPED_TRACE(name + " < " + c.stdin_path);
      write_file(box.history, "ls\n");
      Launch launch = box.launch(name);
      launch.close_stdin = c.stdin_path == "<closed>";
      if (!launch.close_stdin) launch.stdin_path = c.stdin_path;
      const RunResult result = run_program(launch);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(read_file(box.history), "ls\n");
      EXPECT_EQ(box.shell_starts(), Starts{});
    }
  }
}

TEST(EditEndToEnd, ShownCommandsThatAreEmptyOrFullOfTabs) {
  const std::string tabs = "\t\t\t\t";
  struct Case {
    std::string shown;
    std::string edit_line;
    std::string edited;
  };
  const Case cases[] = {
      {"", "ls", "ls"},
      {"", "q x", "q x"},
      {"", "$", "$"},  // past the end from the start
      {tabs, std::string(32, ' '), tabs},
      {tabs, std::string(31, ' ') + "x", "\t\t\t" + std::string(7, ' ') + "x"},
      {tabs, "x", "x" + tabs},
      {tabs, "\t\t", tabs},
      {tabs, "#", tabs},
      {tabs, "########", "\t\t\t"},
      {tabs, "%%%%%%%%", "        \t\t\t"},
      {tabs, "+x", tabs + "x"},
      {tabs, "\t$", "\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("shown of " + std::to_string(c.shown.size()) + " bytes, edit line \"" +
                 c.edit_line + "\"");
    Sandbox box;
    write_file(box.history, c.shown + "\n");
    const RunResult result = box.run("qqp", {}, c.edit_line + "\n\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.shown + "\n" + c.edited + "\n");
    EXPECT_EQ(result.out, c.edited + "\n");
    EXPECT_EQ(read_file(box.history), c.shown + "\n" + c.edited + "\n");
  }
}

// Bytes of every value but the newline, from a fixed seed; without control bytes (but the tab)
// when `printable`.
std::string scrambled_edit_line(size_t size, bool printable) {
  std::string line;
  uint32_t state = 12345;
  while (line.size() < size) {
    state = state * 1103515245 + 12345;
    const auto byte = static_cast<unsigned char>(state >> 24);
    const bool control = (byte < 0x20 && byte != '\t') || byte == 0x7f;
    if (byte != '\n' && !(printable && control)) line += static_cast<char>(byte);
  }
  line[0] = 'x';  // no go-back request
  return line;
}

TEST(EditEndToEnd, LongEditLinesAndLongCommands) {
  const std::string long_shown = "echo " + std::string(3000, 'a');
  struct Case {
    std::string label;
    std::string shown;
    std::string edit_line;
    std::string edited;
  };
  const Case cases[] = {
      {"100,000 typed bytes", "ls", std::string(100000, 'x'), std::string(100000, 'x')},
      {"100,000 deletions", long_shown, std::string(100000, '#'), std::string(100000 - 3005, '#')},
      {"100,000 spaces", "a\tb", std::string(100000, ' '), "a\tb" + std::string(100000 - 9, ' ')},
      {"100,000 inserted tabs", "ls", "^" + std::string(99999, '\t'),
       std::string(99999, '\t') + "ls"},
      {"a long shown command kept", long_shown, "+ ok", long_shown + " ok"},
      {"a long shown command edited", long_shown, "ECHO", "ECHO" + long_shown.substr(4)},
      {"the longest", std::string(kMaxCommandLength - 2, 'a'), "+bc",
       std::string(kMaxCommandLength - 2, 'a') + "bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    write_file(box.history, c.shown + "\n");
    const RunResult result = box.run("qqp", {}, c.edit_line + "\n\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out == c.edited + "\n");
    EXPECT_EQ(result.out.size(), c.edited.size() + 1);
    EXPECT_TRUE(result.err == c.shown + "\n" + c.edited + "\n");
    EXPECT_TRUE(read_file(box.history) == c.shown + "\n" + c.edited + "\n");
  }

  Sandbox box;
  const std::string shown = "a\tb" + std::string(500, '\t') + "ls";
  for (const bool printable : {false, true}) {
    SCOPED_TRACE(printable ? "scrambled printable bytes" : "scrambled bytes");
    write_file(box.history, shown + "\n");
    const RunResult scrambled = box.run("qqp", {}, scrambled_edit_line(100000, printable) + "\n\n");
    EXPECT_EQ(scrambled.status, 0);
    EXPECT_TRUE(read_file(box.history) == shown + "\n" + scrambled.out);
    // A line with a control byte leaves the command as it was; any other changes it.
    EXPECT_EQ(scrambled.out == shown + "\n", !printable);
  }
}

TEST(EditEndToEnd, AnEditedCommandLongerThanTheLongestArgumentIsRefused) {
  const std::string shown(kMaxCommandLength - 2, 'a');
  for (const std::string name : {"qq", "qqp"}) {
    SCOPED_TRACE(name);
    Sandbox box;
    write_file(box.history, shown + "\n");
    const RunResult result = box.run(name, {}, "+bcd\n\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err == shown + "\ncommand too long\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(read_file(box.history) == shown + "\n");
    EXPECT_EQ(box.shell_starts(), Starts{});
  }
}

// A real terminal: q runs in a tmux pane and the edit line is typed there.

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  return lines;
}

// A private tmux server, killed at the end.
class Tmux {
 public:
  Tmux(std::string program, const TempDir& dir)
      : program_(std::move(program)), socket_("q-edit-" + std::to_string(getpid())) {
    env_ = {"PATH=/usr/bin:/bin", "TMUX_TMPDIR=" + dir.path, "SHELL=/bin/sh", "TERM=xterm"};
  }
  ~Tmux() { run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  RunResult run(const std::vector<std::string>& args) const {
    Launch launch;
    launch.program = program_;
    launch.argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = env_;
    launch.timeout_seconds = 10;
    return run_program(launch);
  }
  std::vector<std::string> pane() const {
    return lines_of(run({"capture-pane", "-p", "-t", "edit"}).out);
  }

 private:
  std::string program_;
  std::string socket_;
  std::vector<std::string> env_;
};

template <typename Done>
bool poll_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A command line that starts qq on `box` with exactly its environment, for a tmux pane.
std::string qq_command_line(const Sandbox& box) {
  const std::string qq = box.dir.file("qq");
  link_to_q(qq);
  std::string command = "exec env -i";
  for (const auto& [key, value] : box.env)
    command += " " + shell_quote(key + "=" + value);
  for (const std::string& setting : sanitizer_settings())
    command += " " + shell_quote(setting);
  return command + " " + shell_quote(qq);
}

bool pane_starts_with(const Tmux& server, const std::vector<std::string>& expected) {
  const std::vector<std::string> lines = server.pane();
  return lines.size() >= expected.size() &&
         std::equal(expected.begin(), expected.end(), lines.begin());
}

// Types `keys` into the pane: literal text, or the names of keys that start with a '<'.
void send_keys(const Tmux& server, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const bool named = key.size() > 1 && key.front() == '<';
    const RunResult sent = named ? server.run({"send-keys", "-t", "edit", key.substr(1)})
                                 : server.run({"send-keys", "-t", "edit", "-l", key});
    ASSERT_EQ(sent.status, 0) << sent.err;
  }
}

// qq in a tmux pane of a private server, on a history of its own.
class EditTerminal : public testing::Test {
 protected:
  void SetUp() override {
    const std::string tmux = find_in_path("tmux");
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed: the real-terminal test needs it";
    server = std::make_unique<Tmux>(tmux, box.dir);
  }

  // Starts qq on a history that ends with `shown`, and waits until it shows that command.
  void start(const std::string& history, const std::string& shown) {
    write_file(box.history, history);
    const RunResult started = server->run(
        {"new-session", "-d", "-s", "edit", "-x", "120", "-y", "20", qq_command_line(box)});
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_TRUE(poll_until([&] { return pane_starts_with(*server, {shown}); }))
        << testing::PrintToString(server->pane());
  }

  // Accepts the command shown last and checks that the shell was started on `command` alone.
  void accept_and_expect_run(const std::string& command) {
    send_keys(*server, {"<Enter"});
    ASSERT_TRUE(poll_until([&] { return !box.shell_starts().empty(); }));
    EXPECT_EQ(box.shell_starts(), (Starts{{kFakeShellName, "-c", command}}));
  }

  Sandbox box;
  std::unique_ptr<Tmux> server;
};

TEST_F(EditTerminal, AnEditLineTypedUnderTheShownCommand) {
  ASSERT_NO_FATAL_FAILURE(start("make all install\n", "make all install"));
  send_keys(*server, {"        $", "<Enter"});
  ASSERT_TRUE(poll_until([&] {
    return pane_starts_with(*server, {"make all install", "        $", "make all"});
  })) << testing::PrintToString(server->pane());
  accept_and_expect_run("make all");
  EXPECT_EQ(read_file(box.history), "make all install\nmake all\n");
}

// An arrow key sends an escape sequence, which the edit line would have taken for characters
// that the terminal does not show; the terminal's own Backspace and Ctrl-U never reach q.
TEST_F(EditTerminal, AnArrowKeyIsRefusedWhileBackspaceAndCtrlUEdit) {
  ASSERT_NO_FATAL_FAILURE(start("echo Yf\n", "echo Yf"));
  auto line_is = [&](size_t index, const std::string& expected) {
    const std::vector<std::string> lines = server->pane();
    return lines.size() > index && lines[index] == expected;
  };
  send_keys(*server, {"     X", "<Left", "Z", "<Enter"});
  ASSERT_TRUE(poll_until([&] {
    return line_is(2, "edit line holds a control character; not used") && line_is(3, "echo Yf");
  })) << testing::PrintToString(server->pane());
  send_keys(*server, {"junk", "<C-u", "     X", "<BSpace", "Z", "<Enter"});
  ASSERT_TRUE(poll_until([&] { return line_is(5, "echo Zf"); }))
      << testing::PrintToString(server->pane());
  accept_and_expect_run("echo Zf");
  EXPECT_EQ(read_file(box.history), "echo Yf\necho Zf\n");
}

}  // namespace
