// The readers of the shells' history files: each yields the entries its shell reads, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base.h"
#include "q-history/shell_history.h"
#include "support.h"

namespace {

using namespace std::string_literals;

using Entries = std::vector<std::string>;

void collect(void* context, std::string_view entry) {
  static_cast<Entries*>(context)->emplace_back(entry);
}

enum class Reader { bash, bash_multiline, zsh, fish };

Entries read(Reader reader, std::string_view file) {
  Entries entries;
  const EntrySink sink{collect, &entries};
  switch (reader) {
    case Reader::bash:
      read_bash_history(file, false, sink);
      break;
    case Reader::bash_multiline:
      read_bash_history(file, true, sink);
      break;
    case Reader::zsh:
      read_zsh_history(file, sink);
      break;
    case Reader::fish:
      read_fish_history(file, sink);
      break;
  }
  return entries;
}

HistoryFormat format_of(Reader reader) {
  switch (reader) {
    case Reader::bash:
      return HistoryFormat::bash;
    case Reader::bash_multiline:
      return HistoryFormat::bash_multiline;
    case Reader::zsh:
      return HistoryFormat::zsh;
    case Reader::fish:
      break;
  }
  return HistoryFormat::fish;
}

// The entries of `file` read as import reads a file: `step` bytes more at a time, each piece
// handed on as soon as the bytes so far hold one, and the reader let change the pieces' bytes
// where `writable`. Where `apart`, as import's threads do: each piece read apart and taken in
// order, and at the end the waiting entries settled part by part and the pieces handed on from
// the last, each into a list of its own; else all on one thread.
Entries read_in_pieces(Reader reader, std::string_view original, size_t step, bool writable,
                       bool apart) {
  Entries entries;
  HistoryReading reading = start_history_reading(format_of(reader), {collect, &entries});
  reading.writable = writable;
  std::string copy(original);
  const std::string_view file = copy;
  PieceItems items{};
  size_t from = 0;  // the start of the bytes not yet handed on
  for (size_t end = 0; end < file.size();) {
    end = std::min(file.size(), end + step);
    const size_t piece = next_piece_size(reading, file.substr(from, end - from));
    EXPECT_LE(piece, end - from);
    if (piece > 0 && apart) {
      read_piece_apart(reading, file.substr(from, piece), items);
      take_piece_items(reading, items);
    } else if (piece > 0) {
      read_history_piece(reading, file.substr(from, piece));
    }
    from += piece;
  }
  free_piece_items(items);
  if (!apart) {
    finish_history_reading(reading, file.substr(from));
    return entries;
  }
  read_last_piece(reading, file.substr(from));
  ByteBuffer room{};
  for (size_t part = waiting_parts(reading); part-- > 0;)
    settle_waiting_part(reading, part, room);
  free(room.data);
  std::vector<Entries> waiting(waiting_pieces(reading));
  for (size_t piece = waiting.size(); piece-- > 0;)
    hand_on_waiting_piece(reading, piece, {collect, &waiting[piece]});
  end_history_reading(reading);
  for (const Entries& piece : waiting)
    entries.insert(entries.end(), piece.begin(), piece.end());
  return entries;
}

struct Case {
  std::string label;
  std::string file;
  Entries entries;
};

void check(Reader reader, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + ": " + visible(c.file));
    EXPECT_EQ(read(reader, c.file), c.entries);
    // The reader stops at the end of the bytes it is given: here more follow that would change
    // the entries if read.
    const std::string longer = c.file + "\nzzz\n";
    EXPECT_EQ(read(reader, std::string_view(longer.data(), c.file.size())), c.entries);
    // Read in pieces of every size, the same entries.
    for (size_t step = 1; step <= c.file.size(); ++step) {
      SCOPED_TRACE(step);
      for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "read apart" : "read in order");
        EXPECT_EQ(read_in_pieces(reader, c.file, step, false, apart), c.entries);
        EXPECT_EQ(read_in_pieces(reader, c.file, step, true, apart), c.entries);
      }
    }
  }
}

TEST(BashHistory, ReadsEachLineAsBashDoes) {
  check(Reader::bash, {
                          {"empty", "", {}},
                          {"lines", "ls\nmake -j8\n", {"ls", "make -j8"}},
                          {"empty lines", "\n\nls\n\n", {"ls"}},
                          {"a CR before the newline", "ls\r\nmake\r\r\n\r\n", {"ls", "make\r"}},
                          {"a CR elsewhere", "a\rb\n", {"a\rb"}},
                          {"a NUL ends the line", "ab\0cd\n\0\nx\n"s, {"ab", "x"}},
                          {"unterminated last line", "ls\nhalf", {"ls"}},
                          {"only an unterminated line", "half", {}},
                          {"timestamps", "#1700000000\nls\n#1\nmake\n#9x\n", {"ls", "make"}},
                          {"not timestamps", "#x\n# 1\n#\n", {"#x", "# 1", "#"}},
                          {"blanks stay entries", " \n\t\n", {" ", "\t"}},
                          {"bytes", "\x01\xff\x83 \"'\\\n", {"\x01\xff\x83 \"'\\"}},
                      });
}

TEST(BashHistory, JoinsTheLinesAfterEachTimestampOnlyWhenAskedAndTheFileStartsWithOne) {
  const std::string stamped = "#1\nfoo\nbar\n#2\nbaz\n#3\n#4\nqux\r\n\nend\n";
  check(Reader::bash_multiline,
        {
            {"joined", stamped, {"foo\nbar", "baz", "qux\nend"}},
            {"no timestamp first", "ls\n#1\nfoo\nbar\n", {"ls", "foo", "bar"}},
            {"an unterminated line", "#1\nfoo\nbar", {"foo"}},
            {"timestamps only", "#1\n#2\n", {}},
        });
  check(Reader::bash, {{"not asked", stamped, {"foo", "bar", "baz", "qux", "end"}}});
}

TEST(ZshHistory, ReadsPlainAndExtendedLinesAsZshDoes) {
  check(Reader::zsh, {
                         {"empty", "", {}},
                         {"plain", "ls\nmake\n", {"ls", "make"}},
                         {"an empty line", "\n", {""}},
                         {"extended", ": 1700000000:0;ls -l\n: 1:12;a;b\n", {"ls -l", "a;b"}},
                         {"extended, odd", ": x\n: 1:2\n:;a\n::;b\n", {"", "", "", "b"}},
                         {"a command's own first colon", "\\: colon\n\\x\n", {": colon", "\\x"}},
                         {"unterminated last line", "ls\nhalf", {"ls", "half"}},
                         {"a CR stays", "ls\r\n", {"ls\r"}},
                         {"# is no timestamp", "#1700000000\n", {"#1700000000"}},
                     });
}

TEST(ZshHistory, JoinsContinuedLinesAndKeepsAFinalBackslash) {
  check(Reader::zsh, {
                         {"continued", "a\\\nb\\\nc\nd\n", {"a\nb\nc", "d"}},
                         {"continued, extended", ": 1:0;a\\\nb\n", {"a\nb"}},
                         {"an empty line ends it", "a\\\n\nb\n", {"a\n", "b"}},
                         {"cut off at the end", "ls\na\\\n", {"ls"}},
                         {"continued into the last line", "a\\\nb", {"a\nb"}},
                         {"a final backslash", "echo x\\ \n", {"echo x\\"}},
                         {"one space dropped", "echo x\\   \n", {"echo x\\  "}},
                         {"after continuing", "a\\\nb\\ \n", {"a\nb\\"}},
                         {"spaces alone", "   \n", {"   "}},
                         {"unterminated, kept", "echo x\\ ", {"echo x\\ "}},
                     });
}

TEST(ZshHistory, DecodesMetafiedBytes) {
  check(Reader::zsh, {
                         {"one", "echo \x83\xa3!\n", {"echo \x83!"}},
                         {"several", "\x83\xa3\x83\xbf\x83\xa4\n", {"\x83\x9f\x84"}},
                         {"in extended", ": 1:0;\x83\xa3\n", {"\x83"}},
                         {"at the very end", "echo \x83", {"echo \x83"}},
                         {"before a newline", "echo \x83\n", {"echo \x83"}},
                         {"across a continuation", "\x83\\\nb\n", {"*b"}},
                         {"runs between them",
                          "ab\x83\xa3"
                          "cd\x83\xa4\x83\xa5"
                          "ef\n: 1:0;g\x83\xa6h\n",
                          {"ab\x83"
                           "cd\x84\x85"
                           "ef",
                           "g\x86h"}},
                     });
}

TEST(FishHistory, ReadsItemsAndEscapesAsFishDoes) {
  check(Reader::fish,
        {
            {"empty", "", {}},
            {"items", "- cmd: ls\n  when: 1\n- cmd: make\n  when: 2\n", {"ls", "make"}},
            {"escapes", "- cmd: a \\\\ b \\\\n c \\x \\n d\\\n", {"a \\ b \\n c \\x \n d\\"}},
            {"paths",
             "- cmd: cd /tmp\n  when: 1\n  paths:\n    - /tmp\n- cmd: ls\n",
             {"cd /tmp", "ls"}},
            {"no space after the colon", "- cmd:ls\n- cmd:  two\n", {"ls", " two"}},
            {"a partial last item", "- cmd: ls\n- cmd: half", {"ls"}},
            {"a partial when", "- cmd: ls\n  when: 1", {"ls"}},
            {"doubled by fish 1", "- cmd: - cmd: - cmd: ls\n", {"ls"}},
            {"a time for a command", "- cmd:    when: 12\n- cmd: ls\n", {"ls"}},
            {"a future time", "- cmd: ls\n  when: 99999999999\n", {"ls"}},
            {"YAML marks", "%YAML 1.1\n---\n- cmd: ls\n...\n", {"ls"}},
            {"bytes", "- cmd: \x01\xff\x83\n", {"\x01\xff\x83"}},
        });
}

TEST(FishHistory, KeepsEachCommandWhereItWasLastUsed) {
  check(Reader::fish, {
                          {"again", "- cmd: a\n- cmd: b\n- cmd: a\n- cmd: c\n", {"b", "a", "c"}},
                          {"each", "- cmd: a\n- cmd: a\n- cmd: a\n", {"a"}},
                          {"escaped alike", "- cmd: a\\\\\n- cmd: a\\\n", {"a\\"}},
                          {"a prefix is another", "- cmd: ab\n- cmd: a\n- cmd: ab\n", {"a", "ab"}},
                      });
  // Many commands, each used twice: the table grows past every size; read in pieces, the first
  // use of each is in another piece than the second.
  std::string file;
  Entries expected;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 5000; ++i)
      file += "- cmd: echo " + std::to_string(i) + "\n  when: 1\n";
  }
  for (int i = 0; i < 5000; ++i)
    expected.push_back("echo " + std::to_string(i));
  EXPECT_EQ(read(Reader::fish, file), expected);
  EXPECT_EQ(read_in_pieces(Reader::fish, file, 4096, false, true), expected);
}

// fish stops reading at an item it cannot decode, which hides every older one; here such an item
// is passed over.
TEST(FishHistory, PassesOverWhatFishCannotDecode) {
  check(Reader::fish, {
                          {"a merge conflict",
                           "- cmd: old\n<<<<<<< HEAD\n- cmd: new\n=======\n- cmd: other\n"
                           ">>>>>>> topic\n",
                           {"old", "new", "other"}},
                          {"an empty command", "- cmd: a\n- cmd: \n- cmd: b\n", {"a", "b"}},
                          {"another key", "- command: a\n- cmd: b\n", {"b"}},
                          {"short lines", "ab\n\n- cmd: b\n", {"b"}},
                      });
}

}  // namespace
