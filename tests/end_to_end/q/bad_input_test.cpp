// Hostile input, end to end: histories of arbitrary bytes, huge lines, huge and many arguments.
// Whatever the input, a run ends by itself, without a signal, with status 0 or a diagnostic and
// status 1, and the history afterwards holds its old bytes and at most one whole line more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

const std::string kDiagnostics[] = {"command not matched\n", "command too long\n"};

// Equal strings; on a difference, their sizes and the first offset where they differ, which
// says more than ten megabytes of escaped bytes.
testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected, first "
         << "difference at offset " << (mismatch.first - actual.begin()) << ": "
         << testing::PrintToString(actual.substr(0, 80));
}

testing::AssertionResult same_line(const std::optional<std::string>& actual,
                                   const std::optional<std::string>& expected) {
  if (!actual.has_value() || !expected.has_value()) {
    if (actual.has_value() == expected.has_value()) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << (actual.has_value() ? "a line" : "no line") << " where "
           << (expected.has_value() ? "a line" : "no line") << " was expected";
  }
  return same_bytes(*actual, *expected);
}

// The line a run appended to `before`, or nothing when it appended none; any other change
// to the file is a failure.
std::optional<std::string> appended_line(const std::string& before, const std::string& after) {
  if (after == before) return std::nullopt;
  EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the old bytes changed";
  std::string added = after.substr(std::min(before.size(), after.size()));
  // An unfinished last line is ended first, so the new line starts on a line of its own.
  if (!before.empty() && before.back() != '\n' && !added.empty() && added.front() == '\n')
    added.erase(0, 1);
  EXPECT_FALSE(added.empty());
  EXPECT_EQ(added.back(), '\n');
  EXPECT_EQ(added.find('\n'), added.size() - 1) << "more than one line appended";
  added.pop_back();
  return added;
}

// Runs qp and q with `args` on `history` and checks every run as the file comment says.
// Yields what print mode printed, or nothing when it failed.
std::optional<std::string> check_runs(const std::string& history, const Args& args,
                                      const std::vector<std::string>& names = {"qp", "q"}) {
  std::optional<std::string> printed;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Sandbox box;
    write_file(box.history, history);
    const RunResult result = box.run(name, args);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.status == 0 || result.status == 1) << "status " << result.status;
    const std::optional<std::string> line = appended_line(history, read_file(box.history));
    // The shell's environment would hold the command in Q_RUNNING, and Linux takes no entry that
    // long: the command is echoed and recorded, and the shell cannot be started.
    const std::string not_started = std::string(FAKE_SHELL) + ": " + strerror(E2BIG) + "\n";
    if (name == "q" && result.err.size() > not_started.size() &&
        result.err.compare(result.err.size() - not_started.size(), std::string::npos,
                           not_started) == 0) {
      EXPECT_EQ(result.status, 1);
      EXPECT_TRUE(printed.has_value() && printed->size() + 11 > kMaxCommandLength);
      EXPECT_TRUE(line.has_value() && same_bytes(result.err, *line + "\n" + not_started));
      EXPECT_EQ(box.shell_starts().size(), 0u);
      continue;
    }
    if (result.status != 0) {
      EXPECT_FALSE(line.has_value());
      EXPECT_NE(std::find(std::begin(kDiagnostics), std::end(kDiagnostics), result.err),
                std::end(kDiagnostics))
          << testing::PrintToString(result.err.substr(0, 200));
      EXPECT_EQ(result.out, "");
      continue;
    }
    EXPECT_TRUE(line.has_value());
    if (!line.has_value()) continue;
    if (name == "qp") {
      EXPECT_TRUE(same_bytes(result.out, *line + "\n"));
      EXPECT_EQ(result.err, "");
      printed = *line;
    } else {
      EXPECT_TRUE(same_bytes(result.err, *line + "\n"));
      EXPECT_EQ(box.shell_starts().size(), 1u);
      if (box.shell_starts().size() == 1) {
        EXPECT_TRUE(same_bytes(box.shell_starts()[0].back(), *line));
      }
    }
  }
  return printed;
}

// Bytes drawn mostly from those that mean something to q or to a terminal.
std::string random_bytes(std::mt19937& random, size_t size) {
  static const std::string meaningful = std::string("\0\n\r\xff q|(:a \t", 12);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    const unsigned pick = random() % 4;
    byte = pick == 0 ? static_cast<char>(random() % 256) : meaningful[random() % meaningful.size()];
  }
  return bytes;
}

TEST(BadInput, HistoriesOfRandomBytes) {
  std::mt19937 random(20240607);
  for (int i = 0; i < 40; ++i) {
    const size_t size = i < 10 ? static_cast<size_t>(i) : random() % 70000;
    std::string history = random_bytes(random, size);
    if (i % 3 == 0) history += '\n';               // also with a final newline
    if (under_valgrind() && i % 4 != 0) continue;  // a run takes a second there
    SCOPED_TRACE("history " + std::to_string(i) + ", " + std::to_string(history.size()) + " bytes");
    for (const Args& args : {Args{}, Args{"a"}, Args{"\r"}, Args{"a:\xff"}, Args{"q", ":"}})
      check_runs(history, args);
  }
}

TEST(BadInput, CarriageReturnsAndNulBytesStayOrdinaryBytes) {
  struct Case {
    std::string history;
    Args args;
    std::optional<std::string> printed;
  };
  const Case cases[] = {
      {"ls\r", {}, std::nullopt},  // a lone CR ends no line
      {"ls\r\n", {}, "ls\r"},
      {"\r\n\r", {}, "\r"},
      {"a\rb\n", {"\rb"}, "a\rb"},
      {std::string("\0\n", 2), {}, ""},
      {std::string("x\n\0ab\n", 6), {"ab"}, std::nullopt},
      {"\xff\xfe\n", {"\xfe:\r"}, "\xff\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.history));
    EXPECT_EQ(check_runs(c.history, c.args), c.printed);
  }
}

TEST(BadInput, ATenMegabyteLine) {
  std::mt19937 random(7);
  std::string line = "echo ";
  while (line.size() < (10u << 20)) {
    // Any byte but the newline, the NUL and the command character, which might make the line
    // look like an invocation of q.
    const char byte = static_cast<char>(random() % 256);
    if (byte != '\n' && byte != '\0' && byte != 'q') line += byte;
  }
  const std::string history = "ls\n" + line + "\n";
  // q cannot hand such a line to the shell, and valgrind cannot go on after an execve that fails.
  const std::vector<std::string> names =
      under_valgrind() ? std::vector<std::string>{"qp"} : std::vector<std::string>{"qp", "q"};
  EXPECT_TRUE(same_line(check_runs(history, {}, names), line));
  EXPECT_TRUE(same_line(check_runs(history, {"echo"}, names), line));
  EXPECT_TRUE(same_line(check_runs(history, {"echo:x"}), std::nullopt));  // too long to rewrite
  EXPECT_TRUE(same_line(check_runs("ls\n" + line, {}), "ls"));            // unfinished, so left out
}

TEST(BadInput, AMillionEmptyLines) {
  const std::string empty_lines(1000000, '\n');
  EXPECT_EQ(check_runs(empty_lines, {}), "");
  EXPECT_EQ(check_runs(empty_lines, {"x"}), std::nullopt);
  EXPECT_EQ(check_runs("make first\n" + empty_lines, {"first"}), "make first");
  EXPECT_EQ(check_runs("make first\n" + empty_lines, {"first:last"}), "make last");
}

// A go-back passes over every copy of the command shown, and each copy costs no memory.
TEST(BadInput, AMillionCopiesOfTheCommandShown) {
  std::string history = "make first\n";
  for (int i = 0; i < 1000000; ++i)
    history += "make again\n";
  Sandbox box;
  write_file(box.history, history);
  const RunResult result = box.run("qqp", {"make"}, "q\n\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "make again\nmake first\n");
  EXPECT_EQ(result.out, "make first\n");
  const RunResult none = box.run("qqp", {"again"}, "q\n\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "make again\ncommand not matched\n");
}

TEST(BadInput, ThousandsOfArguments) {
  const std::string history = "ls\necho alpha beta gamma x\nq\n";
  Args words;
  for (int i = 0; i < 3000; ++i)
    words.push_back(i % 3 == 0 ? "alpha" : i % 3 == 1 ? "beta" : "x");
  EXPECT_EQ(check_runs(history, words), "echo alpha beta gamma x");
  Args with_rewrites = words;
  for (int i = 0; i < 3000; ++i)
    with_rewrites.push_back(i % 2 == 0 ? "x:x" : "a:a");
  EXPECT_EQ(check_runs(history, with_rewrites), "echo alpha beta gamma x");
  with_rewrites.push_back("delta");
  EXPECT_EQ(check_runs(history, with_rewrites), std::nullopt);
  Args growing(3000, "x::xy");  // every one adds two bytes
  EXPECT_EQ(check_runs(history, growing), "echo alpha beta gamma x" + std::string(6000, 'y'));
}

TEST(BadInput, ArgumentsOfAHundredKilobytes) {
  const std::string big(100 * 1024, 'w');
  const std::string history = "ls\necho " + big + "\nls -l\n";
  EXPECT_EQ(check_runs(history, {big}), "echo " + big);
  EXPECT_EQ(check_runs(history, {big + "w"}), std::nullopt);
  EXPECT_EQ(check_runs(history, {":" + big}), big + "ls -l");
  EXPECT_EQ(check_runs(history, {":" + big, ":" + big}), std::nullopt);  // too long
  EXPECT_EQ(check_runs(history, {big + ":"}), "echo ");
  EXPECT_EQ(check_runs(history, {"w:" + big}), std::nullopt);  // too long
}

TEST(BadInput, ArgumentsOfColonsOnly) {
  const std::string history = "ls\necho a:b\n";
  for (const std::string& colons :
       {std::string(":"), std::string("::"), std::string(":::::"), std::string(100 * 1024, ':')}) {
    SCOPED_TRACE(colons.size());
    EXPECT_EQ(check_runs(history, {colons}), "echo a:b");
    EXPECT_EQ(check_runs(history, {colons, colons, "a"}), "echo a:b");
  }
}

}  // namespace

// Edit lines of arbitrary bytes, cut short at every position: the run either accepts a command
// (shown last, printed, recorded) or ends with status 1 having recorded nothing.
TEST(BadInput, EditLinesOfRandomBytesEndingAnywhere) {
  const std::string history = "make old\nls -l\tfoo\nqq\n";
  static const std::string edit_bytes = std::string(" #%$+^\t\n\n\nq\0x", 13);
  std::mt19937 random(99);
  // Under valgrind each run takes a second: every fourth cut.
  const size_t step = under_valgrind() ? 4 : 1;
  int runs = 0;
  int accepted = 0;
  for (int sample = 0; sample < 4; ++sample) {
    std::string input(48, '\0');
    for (char& byte : input)
      byte = random() % 4 == 0 ? static_cast<char>(random() % 256)
                               : edit_bytes[random() % edit_bytes.size()];
    for (size_t cut = 0; cut <= input.size(); cut += step) {
      SCOPED_TRACE(testing::PrintToString(input.substr(0, cut)));
      Sandbox box;
      write_file(box.history, history);
      const RunResult result = box.run("qqp", {}, input.substr(0, cut));
      ++runs;
      EXPECT_FALSE(result.timed_out);
      ASSERT_TRUE(result.status == 0 || result.status == 1) << "status " << result.status;
      EXPECT_EQ(result.err.rfind("ls -l\tfoo\n", 0), 0u) << "the chosen command comes first";
      EXPECT_EQ(result.err.back(), '\n');
      const std::optional<std::string> line = appended_line(history, read_file(box.history));
      if (result.status == 1) {
        EXPECT_FALSE(line.has_value());
        EXPECT_EQ(result.out, "");
        continue;
      }
      ASSERT_TRUE(line.has_value());
      ++accepted;
      EXPECT_EQ(result.out, *line + "\n");
      const std::string shown = result.err.substr(0, result.err.size() - 1);
      EXPECT_EQ(shown.substr(shown.rfind('\n') + 1), *line) << "the command shown last";
    }
  }
  RecordProperty("runs", runs);
  RecordProperty("accepted", accepted);
}
