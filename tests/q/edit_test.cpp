// Edit passes driven through in-memory streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cases.h"
#include "support.h"

namespace {

// An edit line source and a capture of what is shown.
class EditStreams {
 public:
  explicit EditStreams(std::string input) : input_(std::move(input)) {
    in = input_.empty() ? fopen("/dev/null", "r") : fmemopen(input_.data(), input_.size(), "r");
    out = open_memstream(&shown_, &shown_size_);
  }
  ~EditStreams() {
    fclose(in);
    fclose(out);
    free(shown_);
  }
  EditStreams(const EditStreams&) = delete;
  EditStreams& operator=(const EditStreams&) = delete;

  std::string shown() {
    fflush(out);
    return std::string(shown_, shown_size_);
  }
  // What the edit passes left unread.
  std::string unread() {
    std::string rest;
    for (int c = getc(in); c != EOF; c = getc(in))
      rest += static_cast<char>(c);
    return rest;
  }

  FILE* in;
  FILE* out;

 private:
  std::string input_;
  char* shown_ = nullptr;
  size_t shown_size_ = 0;
};

TEST(ApplyEditLine, EditsColumnByColumn) {
  struct Case {
    std::string shown;
    std::string edit_line;  // without its newline
    std::string edited;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"vi main.c", "ed", "ed main.c"},
      {"rm -rf /tmp/x", "   ##", "rm f /tmp/x"},
      {"ls;pwd", "  %", "ls pwd"},
      {"make all install", "        $", "make all"},
      {"make all install", "     $clean", "make clean"},
      {"ls -l", "$pwd", "pwd"},
      {"abc", "$", ""},
      {"ls -l", "+ foo", "ls -l foo"},
      {"echo hello", "++", "echo hello+"},
      {"ls foo", "   ^-l ", "ls -l foo"},
      {"echo hello", "      ^^", "echo h^ello"},
      {"ls foo", "^#x", "#xls foo"},
      {"ls", "   -l", "ls -l"},
      {"ls", "  #x", "ls#x"},
      {"", "ls", "ls"},
      {"make\tall", "\t#", "make\tll"},
      {"ab\tc", "x\t", "xb\tc"},
      {"ls", "\tx", "ls\tx"},
      {"abcdefghij", "\t\t", "abcdefghij\t"},
      {"abc", "^\t", "\tabc"},
      {"abc", "   \t", "abc\t"},
      {"a\tb", "        X", "a\tX"},
      {"a\tb", "   ", "a\tb"},
      {"a\tb", "   x", "a  x\tb"},
      {"a\tb", "  x     ", "a x\tb"},
      {"\tb", "x", "x\tb"},
      {"\tb", "12345678", "12345678b"},
      {"a\tb", " #", "a\tb"},
      {"a\tb", " #######", "ab"},
      {"\tb", "       #", "       b"},
      {"ab\tcd", "  %%%%%%#", "ab      d"},
      // A line that changes nothing is still an edit.
      {"ls", " ", "ls"},
      {"ls", "^", "ls"},
      // Typed tabs from every column, over shown tabs and past the end.
      {"abc\tdef", "   \t", "abc\tdef"},
      {"abc\tdef", " \tX", "abc\tXef"},
      {"\t\tx", "\t\t", "\t\tx"},
      {"\t\tx", "\t#", "\t\tx"},
      {"\t\tx", "\t########", "\tx"},
      {"a", "\t\t", "a\t\t"},
      {"", "\t", "\t"},
      {"ab", "$\t", "\t"},
      // Space runs: one space in a tab's last column; a run reaching it; a run over a tab that
      // a typed tab follows.
      {"1234567\tb", "        X", "1234567\tX"},
      {"\tb", "        X", "\tX"},
      {"\tb", "   \t", "   \tb"},
      {"\t", "   ", "\t"},
      {"\t", "   #", "   \t"},
      {"a\t\tb", "                X", "a\t\tX"},
      // Bytes above 127 have no edit meaning and replace, one column each.
      {"ls", "\xff\x80", "\xff\x80"},
      {"\xc3\xa9t\xc3\xa9", "  #", "\xc3\xa9\xc3\xa9"},
      {"echo caf\xc3\xa9 tea", "        ## x", "echo caf xea"},  // the manual's example
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("shown \"" + visible(c.shown) + "\", edit line \"" + visible(c.edit_line) + "\"");
    EditStreams streams(c.edit_line + "\nrest");
    const ReviewResult result = apply_edit_line(streams.in, streams.out, c.shown.c_str(), 'q');
    ASSERT_EQ(result.outcome, ReviewOutcome::edited);
    EXPECT_EQ(visible(result.command.text), visible(c.edited));
    EXPECT_EQ(streams.shown(), c.shown + "\n");
    EXPECT_EQ(streams.unread(), "rest");
  }
}

TEST(ApplyEditLine, AnEditLineWithAControlByteChangesNothing) {
  using namespace std::string_literals;
  const std::string notice = "edit line holds a control character; not used\n";
  // Left arrow, CR (a line ended by CR LF), a control byte and DEL, NUL, each anywhere in the
  // line: in the first column, past the end, inserted, and after the command character.
  const std::string lines[] = {"x\x1b[DZ", "\r",    "  x\r", "\x01\x7f", "  \0"s, "\0x"s,
                               "+\x01",    "^\x1b", "q\x1f", "\x7f",     "ls\x08"};
  for (const std::string shown : {"ls -l", "", "a\tb"}) {
    for (const std::string& line : lines) {
      SCOPED_TRACE("shown \"" + visible(shown) + "\", edit line \"" + visible(line) + "\"");
      EditStreams streams(line + "\nrest");
      const ReviewResult result = apply_edit_line(streams.in, streams.out, shown.c_str(), 'q');
      EXPECT_EQ(result.outcome, ReviewOutcome::not_used);
      EXPECT_EQ(result.command.text, shown.c_str());
      EXPECT_EQ(result.command.owned, nullptr);
      EXPECT_EQ(streams.shown(), shown + "\n" + notice);
      EXPECT_EQ(streams.unread(), "rest");
    }
  }
}

TEST(ReviewCommand, ShowsTheSameCommandAgainAfterAnEditLineWithAControlByte) {
  struct Case {
    std::string input;
    ReviewOutcome outcome;
    std::string command;  // the accepted one
    std::string shown;
  };
  const std::string notice = "edit line holds a control character; not used\n";
  const Case cases[] = {
      {"\x1b[D\n\n", ReviewOutcome::accept, "ls -l", "ls -l\n" + notice + "ls -l\n"},
      {"x\nab\x01\n\n", ReviewOutcome::accept, "xs -l", "ls -l\nxs -l\n" + notice + "xs -l\n"},
      {"\x7f\nx\n\n", ReviewOutcome::accept, "xs -l", "ls -l\n" + notice + "ls -l\nxs -l\n"},
      {"\t\x01\nq\n", ReviewOutcome::go_back, "", "ls -l\n" + notice + "ls -l\n"},
      {"  \tx\n\n", ReviewOutcome::accept, "ls -l\tx", "ls -l\nls -l\tx\n"},  // a tab edits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.input));
    EditStreams streams(c.input + "rest");
    ReviewResult result = review_command(streams.in, streams.out, borrowed_command("ls -l"), 'q');
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.outcome == ReviewOutcome::accept) {
      EXPECT_STREQ(result.command.text, c.command.c_str());
    }
    release_command(result.command);
    EXPECT_EQ(streams.shown(), c.shown);
    EXPECT_EQ(streams.unread(), "rest");
  }
}

TEST(ApplyEditLine, AnEmptyLineAcceptsTheShownCommand) {
  for (const char* shown : {"ls -l", ""}) {
    SCOPED_TRACE(shown);
    EditStreams streams("\nrest");
    const ReviewResult result = apply_edit_line(streams.in, streams.out, shown, 'q');
    EXPECT_EQ(result.outcome, ReviewOutcome::accept);
    EXPECT_EQ(result.command.text, shown);
    EXPECT_EQ(streams.shown(), std::string(shown) + "\n");
    EXPECT_EQ(streams.unread(), "rest");
  }
}

TEST(ApplyEditLine, TheCommandCharacterAloneGoesBack) {
  struct Case {
    char command_char;
    std::string shown;
    std::string edit_line;  // without its newline
    std::string edited;     // empty: a go-back request
  };
  const Case cases[] = {
      {'q', "ls two", "q", ""},
      {'q', "", "q", ""},
      {'q', "a\tb", "q", ""},
      {'q', "ls", "qx", "qx"},
      {'q', "ls", "qq", "qq"},
      {'q', "ls two", " q", "lq two"},
      {'q', "", "qls", "qls"},
      {'+', "ls", "+", ""},
      {'+', "ls", "+ -l", "ls -l"},
      {'+', "ls", " +", "ls"},
      {' ', "\tb", " ", ""},
      {' ', "\tb", "  x", "  x\tb"},
      {'\x80', "ls", "\x80", ""},
      {'\xe9', "ls", "\xe9", ""},
      {'\xe9', "ls", "\xe9x", "\xe9x"},
      {'\xff', "ls", "\xff", ""},
      {'\xff', "ls", " \xff", "l\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("command character \"" + visible(std::string(1, c.command_char)) + "\", shown \"" +
                 visible(c.shown) + "\", edit line \"" + visible(c.edit_line) + "\"");
    EditStreams streams(c.edit_line + "\nrest");
    const ReviewResult result =
        apply_edit_line(streams.in, streams.out, c.shown.c_str(), c.command_char);
    if (c.edited.empty()) {
      EXPECT_EQ(result.outcome, ReviewOutcome::go_back);
    } else {
      ASSERT_EQ(result.outcome, ReviewOutcome::edited);
      EXPECT_EQ(visible(result.command.text), visible(c.edited));
    }
    EXPECT_EQ(streams.shown(), c.shown + "\n");
    EXPECT_EQ(streams.unread(), "rest");
  }
}

TEST(ReviewCommand, ShowsAndEditsEachEditedCommandInTurn) {
  EditStreams streams("x\ny\n\nrest");
  const ReviewResult result =
      review_command(streams.in, streams.out, borrowed_command("ls -l"), 'q');
  ASSERT_EQ(result.outcome, ReviewOutcome::accept);
  EXPECT_STREQ(result.command.text, "ys -l");
  EXPECT_EQ(streams.shown(), "ls -l\nxs -l\nys -l\n");
  EXPECT_EQ(streams.unread(), "rest");
}

TEST(ReviewCommand, AcceptsTheChosenCommandItself) {
  const char* chosen = "ls -l";
  EditStreams streams("\n");
  const ReviewResult result =
      review_command(streams.in, streams.out, borrowed_command(chosen), 'q');
  EXPECT_EQ(result.outcome, ReviewOutcome::accept);
  EXPECT_EQ(result.command.text, chosen);
}

TEST(ReviewCommand, GoingBackDropsEveryEdit) {
  EditStreams streams("   x\nq\nrest");
  const ReviewResult result =
      review_command(streams.in, streams.out, borrowed_command("ls two"), 'q');
  EXPECT_EQ(result.outcome, ReviewOutcome::go_back);
  EXPECT_EQ(streams.shown(), "ls two\nls xwo\n");
  EXPECT_EQ(streams.unread(), "rest");
}

TEST(ApplyEditLine, EditedCommandsGrowUpToTheLongestArgument) {
  const std::string long_shown(5000, 'a');
  const std::string longest_shown(kMaxCommandLength - 1, 'a');
  const std::string typed(100000, 'x');
  struct Case {
    std::string label;
    std::string shown;
    std::string edit_line;
    std::string edited;
  };
  const Case cases[] = {
      {"kept by '+'", long_shown, "+tail", long_shown + "tail"},
      {"kept by the newline", long_shown, "b", "b" + long_shown.substr(1)},
      {"kept by tabs", long_shown, std::string(200, '\t'), long_shown},
      {"typed past the end", "", typed, typed},
      {"inserted", "ls", "^" + typed, typed + "ls"},
      {"the longest", longest_shown, "+x", longest_shown + "x"},
      {"the longest typed", "", std::string(kMaxCommandLength, 'y'),
       std::string(kMaxCommandLength, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EditStreams streams(c.edit_line + "\n");
    const ReviewResult result = apply_edit_line(streams.in, streams.out, c.shown.c_str(), 'q');
    ASSERT_EQ(result.outcome, ReviewOutcome::edited);
    EXPECT_EQ(strlen(result.command.text), c.edited.size());
    EXPECT_TRUE(result.command.text == c.edited);
  }
}

TEST(ApplyEditLineDeathTest, RefusesAnEditedCommandLongerThanTheLongestArgument) {
  const std::string longest_shown(kMaxCommandLength - 1, 'a');
  const std::string longer_shown(kMaxCommandLength + 5, 'a');
  struct Case {
    std::string label;
    std::string shown;
    std::string input;
  };
  const Case cases[] = {
      {"kept by '+'", longest_shown, "+xy\n"},
      {"kept by the newline", longer_shown, "x\n"},
      {"typed", "", std::string(kMaxCommandLength + 1, 'y') + "\n"},
      {"NUL bytes without a newline", "ls", std::string(kMaxCommandLength + 10, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EditStreams streams(c.input);
    EXPECT_EXIT(apply_edit_line(streams.in, stderr, c.shown.c_str(), 'q'),
                testing::ExitedWithCode(1), "command too long\n$");
  }
}

TEST(ApplyEditLine, AcceptsAShownCommandLongerThanTheLongestArgumentUnchanged) {
  const std::string longer_shown(kMaxCommandLength + 5, 'a');
  EditStreams streams("\n");
  const ReviewResult result = apply_edit_line(streams.in, streams.out, longer_shown.c_str(), 'q');
  EXPECT_EQ(result.outcome, ReviewOutcome::accept);
  EXPECT_EQ(result.command.text, longer_shown.c_str());
}

TEST(ReviewCommandDeathTest, EndOfInputEndsTheRunSilently) {
  for (const EndOfEditInput& c : kEndsOfEditInput) {
    // A unit review shows one chosen command: the newest line of a single-line history.
    if (std::count(c.history.begin(), c.history.end(), '\n') != 1) continue;
    SCOPED_TRACE(c.label);
    const std::string shown = c.history.substr(0, c.history.size() - 1);
    EditStreams streams(c.input);
    EXPECT_EXIT(review_command(streams.in, stderr, borrowed_command(shown.c_str()), 'q'),
                testing::ExitedWithCode(1), "^" + regex_quote(c.err) + "$");
  }
}

}  // namespace
