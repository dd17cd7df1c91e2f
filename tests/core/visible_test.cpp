// Control characters in a command: which bytes count, their caret form, and the notice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "support.h"

namespace {

TEST(CaretForm, EachControlByteAsCatVShowsIt) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"ls -l", "ls -l"},
      {"", ""},
      {"a\tb", "a\tb"},
      {"\x1b[2K\rls", "^[[2K^Mls"},
      {"\x01", "^A"},
      {"\x7f", "^?"},
      {"\x1f\x1e\x1d\x1c", "^_^^^]^\\"},
      {"\x08\x07\x0b\x0c\n", "^H^G^K^L^J"},
      {"\0x"s, "^@x"},
      {"^A", "^A"},  // a caret typed as such is left as it is
      {"\x80\x9b\xc3\xa9\xff~", "\x80\x9b\xc3\xa9\xff~"},
  };
  for (const auto& [command, caret_form] : cases) {
    SCOPED_TRACE(visible(command));
    std::string out(2 * command.size(), '.');
    out.resize(write_caret_form(command, out.data()));
    EXPECT_EQ(out, caret_form);
    EXPECT_EQ(holds_control_characters(command), caret_form != command);
  }
}

// What notice_control_characters writes to a pipe for `command`.
std::string notice_for(const std::string& command, bool is_terminal) {
  int ends[2];
  if (pipe(ends) != 0) ADD_FAILURE() << "pipe";
  notice_control_characters(ends[1], is_terminal, command);
  close(ends[1]);
  std::string written;
  char buffer[4096];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
    written.append(buffer, static_cast<size_t>(got));
  close(ends[0]);
  return written;
}

TEST(ControlCharacterNotice, OneLineOnATerminalOnly) {
  EXPECT_EQ(notice_for("echo EVIL-RAN; \x1b[2K\rls -l", true),
            "command holds control characters: echo EVIL-RAN; ^[[2K^Mls -l\n");
  EXPECT_EQ(notice_for("echo EVIL-RAN; \x1b[2K\rls -l", false), "");
  EXPECT_EQ(notice_for("make\tall", true), "");
  EXPECT_EQ(notice_for("", true), "");
  // notice_control_characters_on asks the descriptor itself: a pipe is no terminal.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  notice_control_characters_on(ends[1], "\x1b");
  close(ends[1]);
  char byte;
  EXPECT_EQ(read(ends[0], &byte, 1), 0);
  close(ends[0]);
}

}  // namespace
