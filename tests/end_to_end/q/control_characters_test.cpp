// What a terminal shows of a command that holds control characters, and a rewritten command
// that would be recorded as two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

const std::string kNames[] = {"q", "qp", "qq", "qqp"};

bool prints(const std::string& name) {
  return name.back() == 'p';
}

bool edits(const std::string& name) {
  return name.starts_with("qq");
}

// Runs q under `name` on `history` with an edit input that accepts the shown command; standard
// error goes to a terminal when `on_terminal`, else to a file, and standard output to a file.
RunResult run_accepting(const Sandbox& box, const std::string& name, bool on_terminal,
                        const std::string& input = "\n") {
  Launch launch = box.launch(name, {}, input);
  launch.stderr_on_terminal = on_terminal;
  return run_program(launch);
}

// What the run under `name` leaves on standard error and standard output when `command` is
// chosen and accepted as it is, and each time q shows or prints it, `notice` follows.
void expect_shown_and_run(const Sandbox& box, const RunResult& result, const std::string& name,
                          const std::string& command, const std::string& notice) {
  EXPECT_EQ(result.status, 0);
  const std::string shown = command + "\n" + notice;
  EXPECT_EQ(result.err,
            std::string(edits(name) || !prints(name) ? shown : "") + (prints(name) ? notice : ""));
  EXPECT_EQ(result.out, prints(name) ? command + "\n" : "");
  EXPECT_EQ(box.shell_starts(),
            prints(name) ? Starts{} : (Starts{{kFakeShellName, "-c", command}}));
}

TEST(ControlCharacters, OnATerminalANoticeShowsThemInCaretForm) {
  struct Case {
    std::string label;
    std::string command;
    std::string caret_form;
  };
  const Case cases[] = {
      {"ESC and CR hiding the start", "echo EVIL-RAN; \x1b[2K\rls -l",
       "echo EVIL-RAN; ^[[2K^Mls -l"},
      {"0x01", "ls\x01 -l", "ls^A -l"},
      {"DEL", "rm -rf x\x7f", "rm -rf x^?"},
      {"with a tab and bytes above 0x7f", "echo\t\xc3\xa9\x1b", "echo\t\xc3\xa9^["},
  };
  for (const Case& c : cases) {
    for (const std::string& name : kNames) {
      SCOPED_TRACE(name + ": " + c.label);
      Sandbox box;
      write_file(box.history, c.command + "\n");
      const RunResult result = run_accepting(box, name, true);
      if (!result.not_run.empty()) GTEST_SKIP() << result.not_run;
      expect_shown_and_run(box, result, name, c.command,
                           "command holds control characters: " + c.caret_form + "\n");
      EXPECT_EQ(read_file(box.history), c.command + "\n" + c.command + "\n");
    }
  }
}

TEST(ControlCharacters, NoNoticeForATabOrWhereStandardErrorIsNoTerminal) {
  const std::string tabbed = "make\tall";
  const std::string hidden = "echo EVIL-RAN; \x1b[2K\rls -l\x01\x7f";
  for (const std::string& name : kNames) {
    for (const bool on_terminal : {true, false}) {
      for (const std::string& command : {tabbed, hidden}) {
        if (on_terminal && command == hidden) continue;
        SCOPED_TRACE(name + (on_terminal ? " on a terminal: " : " into a file: ") +
                     visible(command));
        Sandbox box;
        write_file(box.history, command + "\n");
        const RunResult result = run_accepting(box, name, on_terminal);
        if (!result.not_run.empty()) GTEST_SKIP() << result.not_run;
        expect_shown_and_run(box, result, name, command, "");
      }
    }
  }
}

// Each edited command is shown with its notice; the edit line's columns are the command's bytes,
// not those of its caret form.
TEST(ControlCharacters, EachEditedCommandShownGetsItsNotice) {
  for (const std::string name : {"qq", "qqp"}) {
    SCOPED_TRACE(name);
    Sandbox box;
    write_file(box.history,
               "a\x01"
               "bc\n");
    const RunResult result = run_accepting(box, name, true, "  X\n\n");
    if (!result.not_run.empty()) GTEST_SKIP() << result.not_run;
    EXPECT_EQ(result.status, 0);
    const std::string edited_notice = "command holds control characters: a^AXc\n";
    EXPECT_EQ(result.err,
              "a\x01"
              "bc\ncommand holds control characters: a^Abc\na\x01Xc\n" +
                  edited_notice + (prints(name) ? edited_notice : ""));
    EXPECT_EQ(result.out, prints(name) ? "a\x01Xc\n" : "");
    EXPECT_EQ(read_file(box.history),
              "a\x01"
              "bc\na\x01Xc\n");
  }
}

TEST(NewlineInACommand, ARewriteThatAddsOneEndsTheRunBeforeAnything) {
  const std::string history = "make all\nls\n";
  for (const std::string& name : kNames) {
    for (const bool on_terminal : {false, true}) {
      SCOPED_TRACE(name + (on_terminal ? " on a terminal" : ""));
      Sandbox box;
      write_file(box.history, history);
      Launch launch = box.launch(name, {"all:all\nrm -rf build", "make"}, "\n");
      launch.stderr_on_terminal = on_terminal;
      const RunResult result = run_program(launch);
      if (!result.not_run.empty()) GTEST_SKIP() << result.not_run;
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "command holds a newline\n");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(box.shell_starts(), Starts{});
      EXPECT_EQ(read_file(box.history), history);
    }
  }
}

}  // namespace
