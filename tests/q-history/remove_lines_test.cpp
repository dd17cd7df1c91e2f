// The rewrite of the history without some of its lines: what it keeps, and the file it leaves.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// The lines of `text` that hold an S, each without its newline.
std::vector<ByteRange> lines_with_an_s(std::string_view text) {
  std::vector<ByteRange> lines;
  for (size_t begin = 0; begin < text.size();) {
    const size_t newline = text.find('\n', begin);
    const size_t end = newline == std::string::npos ? text.size() : newline;
    if (text.substr(begin, end - begin).find('S') != std::string::npos)
      lines.push_back({begin, end});
    begin = end + 1;
  }
  return lines;
}

// `text` without its lines that hold an S, from the ranges that kept_ranges yields.
std::string kept_text(const std::string& text) {
  std::vector<ByteRange> removed = lines_with_an_s(text);
  std::vector<ByteRange> kept(removed.size() + 1);
  const size_t count = kept_ranges(text, LineList{removed.data(), removed.size()}, kept.data());
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_LT(kept[i].begin, kept[i].end);
    if (i > 0) {
      EXPECT_LT(kept[i - 1].end, kept[i].begin);
    }
    out += text.substr(kept[i].begin, kept[i].end - kept[i].begin);
  }
  return out;
}

TEST(KeptRanges, TheOtherLinesByteForByteInTheirOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"x\nS1\ny\nS2\nz\n", "x\ny\nz\n"},
      {"S\nx\n", "x\n"},
      {"x\nS\n", "x\n"},
      {"S\nS\nS\n", ""},
      {"x\nS\nS\ny\n", "x\ny\n"},
      {"x\nS", "x\n"},  // a last line without newline
      {"S\nx", "x"},    // kept without newline, as it was
      {"S", ""},
      {"\n\nS\n\n", "\n\n\n"},
      {"x\r\nS\r\ny \t\x80\xff\r\n", "x\r\ny \t\x80\xff\r\n"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(visible(text));
    EXPECT_EQ(kept_text(text), expected);
  }
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  while (const dirent* entry = listing != nullptr ? readdir(listing) : nullptr) {
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
      names.push_back(entry->d_name);
  }
  if (listing != nullptr) closedir(listing);
  return names;
}

TEST(RemoveLines, ReplacesTheFileKeepingItsModeAndWhatWasAppendedMeanwhile) {
  TempDir dir;
  const std::string path = dir.file("history");
  write_file(path, "ls\nssh S\nmake\nS\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const LockedHistory history = open_locked_history(path.c_str());
  EXPECT_EQ(history.text, "ls\nssh S\nmake\nS\n");
  std::vector<ByteRange> removed = lines_with_an_s(history.text);
  // Another process appends after the history was read.
  const int writer = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "late\n", 5), 5);
  close(writer);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(remove_lines(history, LineList{removed.data(), removed.size()}, "2 lines removed"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "2 lines removed\n");
  EXPECT_EQ(read_file(path), "ls\nmake\nlate\n");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"history"});  // no temporary file left
}

// The history without its lines that hold an S, as a reader of its lines would make it.
std::string without_s_lines(const std::string& text) {
  std::string out;
  for (size_t begin = 0; begin < text.size();) {
    const size_t newline = text.find('\n', begin);
    const size_t end = newline == std::string::npos ? text.size() : newline + 1;
    const std::string line = text.substr(begin, end - begin);
    if (line.find('S') == std::string::npos) out += line;
    begin = end;
  }
  return out;
}

// `count` lines of `length` bytes each (newline included), every `every`th one holding an S.
std::string lines_of(size_t count, size_t length, size_t every) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    std::string line = std::to_string(i) + " ";
    line.resize(length - 1, i % every == every - 1 ? 'S' : static_cast<char>('a' + i % 26));
    text += line + "\n";
  }
  return text;
}

// Short kept ranges go out gathered a block (1 MB) at a time, long ones in writes of that size
// from where they lie, and the disk is told to start every 8 MB: the file keeps every byte but
// those of the removed lines, in order, across the edges of blocks, writes and those 8 MB,
// whatever mix of ranges it is made of.
TEST(RemoveLines, KeepsEveryByteButTheRemovedLinesAcrossBlocksAndWrites) {
  const std::string long_range(size_t{20} << 20, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"short ranges filling several blocks", lines_of(40000, 97, 2)},
      {"one line out of two long ranges", long_range + "\nS\n" + long_range + "\n"},
      {"a long range between short ones",
       lines_of(3000, 50, 3) + std::string(100000, 'y') + "\n" + lines_of(3000, 50, 3)},
      {"ranges on both sides of the size written from where they lie",
       std::string(65535, 'a') + "\nS\n" + std::string(65536, 'b') + "\nS\n" +
           std::string(65534, 'c') + "\nS"},
      {"a block and one byte", "S\n" + std::string((size_t{1} << 20) + 1, 'z')},
      {"8 MB and one byte", "S\n" + std::string((size_t{8} << 20) + 1, 'z')},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.file("history");
    write_file(path, text);
    const LockedHistory history = open_locked_history(path.c_str());
    std::vector<ByteRange> removed = lines_with_an_s(history.text);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(remove_lines(history, LineList{removed.data(), removed.size()}, "done"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "done\n");
    const std::string now = read_file(path);
    EXPECT_TRUE(now == without_s_lines(text))
        << now.size() << " bytes against " << without_s_lines(text).size();
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"history"});
  }
}

}  // namespace
