// Runs of q inside a command that q runs: Q_RUNNING names the commands of the enclosing runs,
// which no inner run chooses again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

// The longest value of Q_RUNNING that leaves room for `command`: the entry
// Q_RUNNING=<value>COMMAND\n then has kMaxCommandLength bytes.
size_t longest_running_before(const std::string& command) {
  return kMaxCommandLength - 10 - command.size() - 1;
}

// A sandbox whose commands run in the real /bin/sh, with q under all its names and a stand-in
// for make in a folder on PATH. The stand-in prints "made ARGS" and appends the Q_RUNNING it
// sees to a log.
struct NestedSandbox : Sandbox {
  std::string bin = dir.file("bin");
  std::string make_log = dir.file("make.log");

  NestedSandbox() {
    if (mkdir(bin.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed");
    for (const char* name : {"q", "qq", "qp", "qqp"}) {
      link_to_q(bin + "/" + name);
    }
    write_file(bin + "/make",
               "#!/bin/sh\necho \"made $*\"\nprintf '%s' \"$Q_RUNNING\" >> " + make_log + "\n");
    chmod((bin + "/make").c_str(), 0755);
    env["SHELL"] = "/bin/sh";
    env["PATH"] = bin + ":/usr/bin:/bin";
  }

  RunResult run_with_timeout(const std::string& name, const Args& args) const {
    Launch launch = this->launch(name, args);
    launch.timeout_seconds = 15;
    return run_program(launch);
  }
};

// The history of the fault: a q that is not at a command position runs inside the chosen
// command, and chose that same command again without end.
struct Wrapped {
  std::string command;  // holds "q make"
  std::string shell;
  std::string out;  // what the commands print
};

void check_loop_ends_after_one_nested_run(const Wrapped& w) {
  SCOPED_TRACE(w.command + " in " + w.shell);
  NestedSandbox box;
  box.env["SHELL"] = w.shell;
  const std::string history = "make -v\n" + w.command + "\n";
  write_file(box.history, history);
  const RunResult result = box.run_with_timeout("q", {"make"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, w.out);
  // The shell's `time` adds its report after the two commands shown.
  EXPECT_EQ(result.err.rfind(w.command + "\nmake -v\n", 0), 0u) << result.err;
  EXPECT_EQ(read_file(box.history), history + w.command + "\nmake -v\n");
  EXPECT_EQ(read_file(box.make_log), w.command + "\nmake -v\n");
}

TEST(NestedRun, AnInnerRunPassesOverTheCommandItRunsIn) {
  const Wrapped cases[] = {
      {"echo pulled && q make", "/bin/sh", "pulled\nmade -v\n"},
      {"env X=1 q make", "/bin/sh", "made -v\n"},
      {"nice q make", "/bin/sh", "made -v\n"},
      {"true; q make", "/bin/sh", "made -v\n"},
  };
  for (const Wrapped& c : cases)
    check_loop_ends_after_one_nested_run(c);
}

TEST(NestedRun, AnInnerRunUnderTheShellsTimeKeyword) {
  const char* bash = "/bin/bash";
  if (access(bash, X_OK) != 0) GTEST_SKIP() << "time q make needs bash, whose keyword time is";
  check_loop_ends_after_one_nested_run({"time q make", bash, "made -v\n"});
}

TEST(NestedRun, ThreeLevelsOfNesting) {
  NestedSandbox box;
  const std::string history =
      "make -v\necho three && q make\necho two && q make\necho one && q make\n";
  write_file(box.history, history);
  const RunResult result = box.run_with_timeout("q", {"make"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "one\ntwo\nthree\nmade -v\n");
  const std::string commands =
      "echo one && q make\necho two && q make\necho three && q make\nmake -v\n";
  EXPECT_EQ(result.err, commands);
  EXPECT_EQ(read_file(box.history), history + commands);
  EXPECT_EQ(read_file(box.make_log), commands);
}

TEST(NestedRun, TheShellGetsQRunningExtendedAndTheRestOfTheEnvironmentAsItWas) {
  NestedSandbox box;
  const std::string seen = box.dir.file("seen");
  const std::string command =
      "printf '%s|%s|%s|%s' \"$Q_RUNNING\" \"$history\" \"$SHELL\" "
      "\"$OTHER\" > " +
      seen;
  box.env["OTHER"] = "kept";
  struct Case {
    std::string running;  // "<unset>" leaves it out
    std::string expected;
  };
  const Case cases[] = {
      {"<unset>", command + "\n"},
      {"", command + "\n"},
      {"make\n", "make\n" + command + "\n"},
      {"\n", "\n" + command + "\n"},
      {"a\nb c\n", "a\nb c\n" + command + "\n"},
      // A last command without its newline gets one, and stays a command of its own.
      {"make", "make\n" + command + "\n"},
      {"a\nb c", "a\nb c\n" + command + "\n"},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"q", "qq"}) {
      SCOPED_TRACE(name + " with Q_RUNNING=" + c.running);
      write_file(box.history, command + "\n");
      Launch launch = box.launch(name, {}, "\n");
      if (c.running != "<unset>") launch.env.push_back("Q_RUNNING=" + c.running);
      const RunResult result = run_program(launch);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(read_file(seen), c.expected + "|" + box.history + "|/bin/sh|kept");
    }
  }
}

TEST(NestedRun, CandidatesEqualToAnEnclosingCommandArePassedOver) {
  struct Case {
    std::string running;  // "<unset>" leaves it out
    Args args;
    std::string chosen;  // empty: command not matched
  };
  const std::string history = "make clean\nmake all x\nmake all\n";
  const Case cases[] = {
      {"<unset>", {"make"}, "make all"},
      {"", {"make"}, "make all"},
      {"make all\n", {"make"}, "make all x"},  // which holds it, but is not equal
      {"make al\n", {"make"}, "make all"},     // only whole commands count
      {"make all\nmake all x\n", {"make"}, "make clean"},
      {"ls\nmake all\n", {}, "make all x"},
      {"make all", {"make"}, "make all x"},  // bytes after the last newline are a command too
      {"make all\nmake all x\nmake clean\n", {"make"}, ""},
      {"make install\n", {"all:install"}, "make install x"},  // compared after rewriting
  };
  for (const Case& c : cases) {
    for (const std::string name : {"qp", "q", "qqp"}) {
      SCOPED_TRACE(name + " with Q_RUNNING=" + c.running);
      Sandbox box;
      write_file(box.history, history);
      Launch launch = box.launch(name, c.args, "\n");
      if (c.running != "<unset>") launch.env.push_back("Q_RUNNING=" + c.running);
      const RunResult result = run_program(launch);
      if (c.chosen.empty()) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "command not matched\n");
        EXPECT_EQ(read_file(box.history), history);
        continue;
      }
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, name == "qp" ? "" : c.chosen + "\n");
      EXPECT_EQ(read_file(box.history), history + c.chosen + "\n");
    }
  }
}

TEST(NestedRun, AnEmptyEnclosingCommandPassesOverEmptyLines) {
  Sandbox box;
  write_file(box.history, "ls\n\n\n");
  Launch launch = box.launch("qp");
  launch.env.push_back("Q_RUNNING=\n");
  const RunResult result = run_program(launch);
  EXPECT_EQ(result.out, "ls\n");
  EXPECT_EQ(read_file(box.history), "ls\n\n\nls\n");
}

// The line on standard error when the platform refuses to start `shell` with an argument or an
// environment entry that long.
std::string too_long_for(const std::string& shell) {
  return shell + ": " + strerror(E2BIG) + "\n";
}

// The entry Q_RUNNING=<old>COMMAND\n may take kMaxCommandLength bytes, and with its NUL it then
// just fits the longest string that Linux passes to a program. One byte more: print mode, whose
// wrappers hand the entry on, refuses the command before it records it; run mode records it
// and reports that the shell cannot be started, as for any command the platform refuses.
TEST(NestedRun, TheSizeLimitOfQRunningAtItsBoundary) {
#if !defined(__linux__)
  GTEST_SKIP() << "only Linux bounds each environment entry on its own";
#endif
  NestedSandbox box;
  const std::string seen = box.dir.file("seen");
  const std::string command = "printf '%s' \"$Q_RUNNING\" > " + seen;
  for (const size_t extra : {0, 1}) {
    for (const std::string name : {"q", "qq", "qp", "qqp"}) {
      SCOPED_TRACE(name + (extra == 0 ? " at the limit" : " one byte over"));
      // Valgrind cannot go on after an execve that fails: it ends the process itself.
      if (extra == 1 && name.back() != 'p' && under_valgrind()) continue;
      write_file(box.history, command + "\n");
      write_file(seen, "");
      const std::string old(longest_running_before(command) - 1 + extra, 'x');
      Launch launch = box.launch(name, {}, "\n");
      launch.env.push_back("Q_RUNNING=" + old + "\n");
      const RunResult result = run_program(launch);
      const bool printing = name.back() == 'p';
      const std::string shown = name == "qp" ? "" : command + "\n";  // echoed or shown to edit
      if (extra == 0) {
        EXPECT_EQ(result.status, 0) << result.err.substr(0, 200);
        EXPECT_EQ(result.out, printing ? command + "\n" : "");
        EXPECT_TRUE(read_file(seen) == (printing ? "" : old + "\n" + command + "\n"));
        EXPECT_EQ(read_file(box.history), command + "\n" + command + "\n");
      } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  shown + (printing ? "Q_RUNNING too long\n" : too_long_for("/bin/sh")));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_file(seen), "");
        EXPECT_EQ(read_file(box.history),
                  printing ? command + "\n" : command + "\n" + command + "\n");
      }
    }
  }
}

// Print mode changes nothing unless Q_RUNNING is set: only the wrappers that run what it
// prints set it. Run mode hands the shell the command and Q_RUNNING with it, whether set or not:
// a command too long for that is recorded, and the shell cannot be started.
TEST(NestedRun, TheSizeLimitOfACommandAloneByMode) {
#if !defined(__linux__)
  GTEST_SKIP() << "only Linux bounds each environment entry on its own";
#endif
  const std::string longest(longest_running_before(""), 'a');  // 131,060 bytes
  enum class Outcome { runs, refused, not_started };
  struct Case {
    std::string name;
    std::string running;  // "<unset>" leaves it out
    std::string command;
    Outcome outcome;
  };
  const Case cases[] = {
      {"qp", "<unset>", longest + "a", Outcome::runs},
      {"qp", "", longest, Outcome::runs},
      {"qp", "", longest + "a", Outcome::refused},
      {"qqp", "", longest + "a", Outcome::refused},
      // The newline that ends make counts: without it, the first would fit.
      {"qp", "make", longest.substr(4), Outcome::refused},
      {"qp", "make", longest.substr(5), Outcome::runs},
      {"q", "<unset>", longest, Outcome::runs},
      {"q", "<unset>", longest + "a", Outcome::not_started},
      {"q", "", longest + "a", Outcome::not_started},
      {"qq", "<unset>", longest + "a", Outcome::not_started},
      {"q", "<unset>", std::string(kMaxCommandLength, 'a'), Outcome::not_started},
      {"q", "<unset>", std::string(kMaxCommandLength + 1, 'a'), Outcome::not_started},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " with Q_RUNNING " +
                 (c.running == "<unset>" ? "unset" : "=" + c.running) + ", a command of " +
                 std::to_string(c.command.size()) + " bytes");
    // Valgrind cannot go on after an execve that fails: it ends the process itself.
    if (c.outcome == Outcome::not_started && under_valgrind()) continue;
    Sandbox box;
    write_file(box.history, c.command + "\n");
    Launch launch = box.launch(c.name, {}, "\n");
    if (c.running != "<unset>") launch.env.push_back("Q_RUNNING=" + c.running);
    const RunResult result = run_program(launch);
    const std::string recorded = c.command + "\n" + c.command + "\n";
    switch (c.outcome) {
      case Outcome::runs:
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(read_file(box.history) == recorded);
        break;
      case Outcome::refused:
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err == "Q_RUNNING too long\n" ||
                    result.err == c.command + "\nQ_RUNNING too long\n");
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(read_file(box.history) == c.command + "\n");
        EXPECT_EQ(box.shell_starts(), Starts{});
        break;
      case Outcome::not_started:
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err == c.command + "\n" + too_long_for(FAKE_SHELL));
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(read_file(box.history) == recorded);
        EXPECT_EQ(box.shell_starts(), Starts{});
        break;
    }
  }
}

}  // namespace
