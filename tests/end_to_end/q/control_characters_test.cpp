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

// Where each stream of a run goes: a terminal or a file.
struct Streams {
  bool err_on_terminal;
  bool out_on_terminal = false;
};

// Runs q under `name` on `history` with an edit input that accepts the shown command.
RunResult run_accepting(const Sandbox& box, const std::string& name, Streams streams,
                        const std::string& input = "\n") {
  Launch launch = box.launch(name, {}, input);
  launch.stderr_on_terminal = streams.err_on_terminal;
  launch.stdout_on_terminal = streams.out_on_terminal;
  return run_program(launch);
}

// True when a line of `screen` holds a byte that a terminal would act on.
bool reaches_terminal_raw(const std::string& screen) {
  size_t from = 0;
  for (size_t end; (end = screen.find('\n', from)) != std::string::npos; from = end + 1) {
    if (holds_control_characters(std::string_view(screen).substr(from, end - from))) return true;
  }
  return holds_control_characters(std::string_view(screen).substr(from));
}

std::string notice(const std::string& shown) {
  return "command holds control characters: " + shown + "\n";
}

// What the run under `name` leaves when `command` is chosen and accepted as it is: wherever q
// shows or prints it on a terminal, `shown` stands for it, and the notice follows on standard
// error when that is a terminal (`shown` is `command` where it needs no visible form); files get
// the command's bytes.
void expect_shown_and_run(const Sandbox& box, const RunResult& result, const std::string& name,
                          Streams streams, const std::string& command, const std::string& shown) {
  EXPECT_EQ(result.status, 0);
  const std::string noticed = streams.err_on_terminal && shown != command ? notice(shown) : "";
  const std::string on_err = (streams.err_on_terminal ? shown : command) + "\n" + noticed;
  EXPECT_EQ(visible(result.err),
            visible((edits(name) || !prints(name) ? on_err : "") + (prints(name) ? noticed : "")));
  EXPECT_EQ(visible(result.out),
            visible(prints(name) ? (streams.out_on_terminal ? shown : command) + "\n" : ""));
  EXPECT_EQ(box.shell_starts(),
            prints(name) ? Starts{} : (Starts{{kFakeShellName, "-c", command}}));
  EXPECT_EQ(read_file(box.history), command + "\n" + command + "\n");
}

struct Unsafe {
  std::string label;
  std::string command;
  std::string shown;
};

const Unsafe kUnsafe[] = {
    {"ESC and CR hiding the start", "echo EVIL-RAN; \x1b[2K\rls -l", "echo EVIL-RAN; ^[[2K^Mls -l"},
    {"a conceal that would hide the notice", "echo PWNED > f #\x1b[2K\rls -l\x1b[8m",
     "echo PWNED > f #^[[2K^Mls -l^[[8m"},
    {"0x01", "ls\x01 -l", "ls^A -l"},
    {"DEL", "rm -rf x\x7f", "rm -rf x^?"},
    {"a raw 8-bit CSI",
     "ls\x9b"
     "2J",
     "ls\\x9B2J"},
    {"U+009B",
     "ls\xc2\x9b"
     "2J",
     "ls\\xC2\\x9B2J"},
    {"a right-to-left override", "ls \xe2\x80\xae-l", "ls \\xE2\\x80\\xAE-l"},
    {"with a tab and UTF-8 left as they are", "echo\t\xc3\xa9\xe2\x9c\x93\x1b",
     "echo\t\xc3\xa9\xe2\x9c\x93^["},
};

TEST(ControlCharacters, OnATerminalTheVisibleFormStandsForThemAndTheNoticeFollows) {
  for (const Unsafe& c : kUnsafe) {
    for (const std::string& name : kNames) {
      for (const bool out_on_terminal : {false, true}) {
        if (out_on_terminal && !prints(name)) continue;
        SCOPED_TRACE(name + (out_on_terminal ? " printing on a terminal: " : ": ") + c.label);
        Sandbox box;
        write_file(box.history, c.command + "\n");
        const Streams streams{true, out_on_terminal};
        const RunResult result = run_accepting(box, name, streams);
        if (!result.not_run.empty()) GTEST_SKIP() << result.not_run;
        expect_shown_and_run(box, result, name, streams, c.command, c.shown);
        EXPECT_FALSE(reaches_terminal_raw(result.err));
        if (out_on_terminal) {
          EXPECT_FALSE(reaches_terminal_raw(result.out));
        }
      }
    }
  }
}

TEST(ControlCharacters, FilesGetTheBytesAndATabOrUTF8NeedsNoNotice) {
  const std::string safe[] = {
      "make\tall", "echo caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"};
  for (const std::string& name : kNames) {
    for (const Streams streams : {Streams{true, true}, Streams{false, false}}) {
      for (const std::string& command : {safe[0], safe[1], kUnsafe[1].command}) {
        if (streams.err_on_terminal && command == kUnsafe[1].command) continue;
        SCOPED_TRACE(name + (streams.err_on_terminal ? " on a terminal: " : " into a file: ") +
                     visible(command));
        Sandbox box;
        write_file(box.history, command + "\n");
        const RunResult result = run_accepting(box, name, streams);
        if (!result.not_run.empty()) GTEST_SKIP() << result.not_run;
        expect_shown_and_run(box, result, name, streams, command, command);
      }
    }
  }
}

// Q_ECHO asks print mode to show the command on standard error as run mode does, which the
// shell files ask for; standard output keeps the command's bytes.
TEST(ControlCharacters, EchoMakesPrintModeShowTheCommandAsRunModeDoes) {
  const Unsafe& c = kUnsafe[1];
  for (const std::string name : {"qp", "qqp"}) {
    for (const bool err_on_terminal : {true, false}) {
      for (const std::string echo : {"1", ""}) {
        SCOPED_TRACE(name + (err_on_terminal ? " on a terminal" : " into a file") +
                     ", Q_ECHO=" + echo);
        Sandbox box;
        box.env["Q_ECHO"] = echo;
        write_file(box.history, c.command + "\n");
        const RunResult result = run_accepting(box, name, {err_on_terminal, false});
        if (!result.not_run.empty()) GTEST_SKIP() << result.not_run;
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(visible(result.out), visible(c.command + "\n"));
        const std::string shown =
            err_on_terminal ? c.shown + "\n" + notice(c.shown) : c.command + "\n";
        const std::string noticed = err_on_terminal ? notice(c.shown) : "";
        std::string err = name == "qqp" ? shown : "";
        err += echo.empty() ? noticed : (name == "qp" ? shown : "");
        EXPECT_EQ(visible(result.err), visible(err));
      }
    }
  }
}

// Each edited command is shown in its visible form with its notice; the edit line's columns are
// the command's bytes, not those of its visible form.
TEST(ControlCharacters, EditsApplyToTheBytesAndEachEditedCommandIsShown) {
  struct Case {
    std::string command;
    std::string edit_line;  // replaces the byte after the control character
    std::string edited;
    std::string shown;
    std::string edited_shown;
  };
  const Case cases[] = {
      {"a\x01"
       "bc",
       "  X", "a\x01Xc", "a^Abc", "a^AXc"},
      {"a\xe2\x80\xae"
       "bc",
       "    X", "a\xe2\x80\xaeXc", "a\\xE2\\x80\\xAEbc", "a\\xE2\\x80\\xAEXc"},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"qq", "qqp"}) {
      SCOPED_TRACE(name + ": " + visible(c.command));
      Sandbox box;
      write_file(box.history, c.command + "\n");
      const RunResult result = run_accepting(box, name, {true, false}, c.edit_line + "\n\n");
      if (!result.not_run.empty()) GTEST_SKIP() << result.not_run;
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(visible(result.err),
                visible(c.shown + "\n" + notice(c.shown) + c.edited_shown + "\n" +
                        notice(c.edited_shown) + (prints(name) ? notice(c.edited_shown) : "")));
      EXPECT_EQ(visible(result.out), visible(prints(name) ? c.edited + "\n" : ""));
      EXPECT_EQ(box.shell_starts(),
                prints(name) ? Starts{} : (Starts{{kFakeShellName, "-c", c.edited}}));
      EXPECT_EQ(read_file(box.history), c.command + "\n" + c.edited + "\n");
    }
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
