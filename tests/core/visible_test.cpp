// The visible form of a command: which bytes a terminal would act on, how each is written, and
// the notice after a command that holds them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support.h"

namespace {

std::string visible_form(const std::string& command) {
  std::string out(visible_size_bound(command.size()), '.');
  out.resize(write_visible_form(command, out.data()));
  return out;
}

TEST(VisibleForm, EachUnsafeClassIsWrittenOutAndNearMissesStayRaw) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      // C0 controls and DEL, in caret form.
      {"\x1b[2K\rls", "^[[2K^Mls"},
      {"\x01", "^A"},
      {"\x7f", "^?"},
      {"\x1f\x1e\x1d\x1c", "^_^^^]^\\"},
      {"\x08\x07\x0b\x0c\n", "^H^G^K^L^J"},
      {"\0x"s, "^@x"},
      // Bytes 0x80-0x9F outside well-formed UTF-8, each as \xNN.
      {"\x9b"
       "2J",
       "\\x9B2J"},
      {"\x80\x9f", "\\x80\\x9F"},
      {"\xe2\x82", "\xe2\\x82"},                    // cut short: the lead byte is left as it is
      {"\xe0\x80\x9b", "\xe0\\x80\\x9B"},           // overlong
      {"\xed\xa0\x80", "\xed\xa0\\x80"},            // a surrogate
      {"\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      // C1 controls as UTF-8, each byte as \xNN.
      {"\xc2\x9b"
       "2J",
       "\\xC2\\x9B2J"},
      {"\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F"},
      // The direction controls, each byte as \xNN.
      {"\xd8\x9c", "\\xD8\\x9C"},                                      // U+061C arabic letter mark
      {"\xe2\x80\x8e\xe2\x80\x8f", "\\xE2\\x80\\x8E\\xE2\\x80\\x8F"},  // LRM, RLM
      {"a\xe2\x80\xaa"
       "b",
       "a\\xE2\\x80\\xAAb"},  // U+202A
      {"a\xe2\x80\xae"
       "b",
       "a\\xE2\\x80\\xAEb"},  // U+202E right-to-left override
      {"\xe2\x81\xa6\xe2\x81\xa9", "\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},  // U+2066, U+2069
      // Near misses, left as they are.
      {"ls -l", "ls -l"},
      {"", ""},
      {"a\tb", "a\tb"},
      {"^A \\x41", "^A \\x41"},  // a caret or a backslash typed as such
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe2\x9c\x93", "\xe2\x9c\x93"},  // U+2713 check mark, bytes 0x9C, 0x93
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},  // CJK
      {"\xf0\x9f\x99\x82", "\xf0\x9f\x99\x82"},                  // an emoji
      {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
       "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"},  // U+200D joining an emoji sequence
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},          // U+00A0 and U+00BF, past the C1 range
      {"\xe2\x80\xa9\xe2\x80\xaf", "\xe2\x80\xa9\xe2\x80\xaf"},        // U+2029, U+202F
      {"\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},        // U+2065, U+206A
      {"\xd8\x9b", "\xd8\x9b"},                                        // U+061B
      {"\xe9t\xe9 \xff\xfe \xc0\xaf", "\xe9t\xe9 \xff\xfe \xc0\xaf"},  // Latin-1, stray bytes
  };
  for (const auto& [command, shown] : cases) {
    SCOPED_TRACE(visible(command));
    EXPECT_EQ(visible(visible_form(command)), visible(shown));
    EXPECT_EQ(holds_control_characters(command), shown != command);
  }
}

// Long commands are passed over eight bytes at a time: a byte that the rule escapes is found at
// any place, the ones next to the printable range are left, and a tab in a word changes nothing.
TEST(VisibleForm, EveryPlaceInALongCommandIsLookedAt) {
  using namespace std::string_literals;
  const std::pair<std::string, bool> bytes[] = {
      {"\0"s, true},      {"\x1f", true}, {"\x7f", true}, {"\x80", true}, {"\x9b", true},
      {"\xc2\x9b", true}, {" ", false},   {"~", false},   {"\t", false},  {"\xc3\xa9", false},
  };
  for (const auto& [inserted, holds] : bytes) {
    for (size_t at = 0; at <= 24; ++at) {
      std::string command(24, 'x');
      command.insert(at, inserted);
      SCOPED_TRACE(visible(command));
      EXPECT_EQ(holds_control_characters(command), holds);
    }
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
  EXPECT_EQ(notice_for("echo EVIL-RAN; \x1b[2K\rls -l\xc2\x9b", true),
            "command holds control characters: echo EVIL-RAN; ^[[2K^Mls -l\\xC2\\x9B\n");
  EXPECT_EQ(notice_for("echo EVIL-RAN; \x1b[2K\rls -l", false), "");
  EXPECT_EQ(notice_for("make\tall \xe2\x9c\x93", true), "");
  EXPECT_EQ(notice_for("", true), "");
}

// show_command on streams that are no terminal: the bytes and a newline, and no notice.
TEST(ShowCommand, WritesTheBytesWhereTheStreamIsNoTerminal) {
  for (const std::string command : {"ls -l", "echo \x1b[8m\xe2\x80\xae\x9b"}) {
    SCOPED_TRACE(visible(command));
    char* shown = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&shown, &size);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(show_command(stream, command.c_str(), stream));
    fclose(stream);
    EXPECT_EQ(std::string(shown, size), command + "\n");
    free(shown);
  }
}

}  // namespace
