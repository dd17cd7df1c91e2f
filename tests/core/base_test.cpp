// The base: one reporting family, allocation, whole reads and writes, and the ownership of
// command strings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support.h"

namespace {

TEST(ReportDeathTest, JoinsTheNonEmptyPartsOnOneLine) {
  struct Case {
    std::string first, second, third, line;
  };
  const Case cases[] = {
      {"command not matched", "", "", "command not matched\n"},
      {"/tmp/h", "not a regular file", "", "/tmp/h: not a regular file\n"},
      {"/tmp/h", "command not recorded", "No space left on device",
       "/tmp/h: command not recorded: No space left on device\n"},
      {"", "No such file or directory", "", "No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EXIT(fail(c.first, c.second, c.third), testing::ExitedWithCode(1),
                "^" + regex_quote(c.line) + "$");
    EXPECT_EXIT(
        {
          report(c.first, c.second, c.third);
          exit(0);
        },
        testing::ExitedWithCode(0), "^" + regex_quote(c.line) + "$");
  }
}

TEST(ReportDeathTest, FailWithErrnoNamesWhatFailed) {
  EXPECT_EXIT(
      {
        errno = ENOENT;
        fail_with_errno("/bin/none");
      },
      testing::ExitedWithCode(1), "^/bin/none: " + regex_quote(strerror(ENOENT)) + "\n$");
  EXPECT_EXIT(fail_silently(), testing::ExitedWithCode(1), "^$");
}

TEST(AllocOrDieDeathTest, ReportsMallocAndExitsWithOne) {
  EXPECT_EXIT(alloc_or_die(SIZE_MAX / 2), testing::ExitedWithCode(1),
              "malloc: " + regex_quote(strerror(ENOMEM)) + "\n$");
}

TEST(ReallocOrDieDeathTest, ReportsReallocAndExitsWithOne) {
  void* block = alloc_or_die(16);
  EXPECT_EXIT(realloc_or_die(block, SIZE_MAX / 2), testing::ExitedWithCode(1),
              "realloc: " + regex_quote(strerror(ENOMEM)) + "\n$");
  free(block);
}

TEST(ReleaseCommand, FreesOnlyWhatItOwns) {
  char* block = static_cast<char*>(alloc_or_die(3));
  memcpy(block, "ls", 3);
  Command owned = owned_command(block);
  EXPECT_EQ(owned.text, block);
  release_command(owned);
  EXPECT_EQ(owned.text, nullptr);
  EXPECT_EQ(owned.owned, nullptr);
  release_command(owned);  // once released, nothing is freed twice (the sanitizers would tell)

  const char* line = "pwd";
  Command borrowed = borrowed_command(line);
  EXPECT_EQ(borrowed.owned, nullptr);
  release_command(borrowed);  // freeing a string literal would crash
  EXPECT_EQ(borrowed.text, nullptr);
}

// A text of `size` bytes that shows where each byte stood.
std::string numbered_bytes(size_t size) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>('a' + i % 23);
  return text;
}

TEST(ReadToEnd, EveryByteOfAFileOrAPipeAfterWhatTheBufferHeld) {
  TempDir dir;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::string text = numbered_bytes(size);
    write_file(dir.file("f"), text);
    const int file = open(dir.file("f").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    ByteBuffer from_file{};
    append_byte(from_file, '>');
    EXPECT_TRUE(read_to_end(file, from_file));
    close(file);
    EXPECT_EQ(std::string(from_file.data, from_file.size), ">" + text);
    free(from_file.data);

    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    std::thread writer([&] {
      EXPECT_TRUE(write_all(pipe_ends[1], text.data(), text.size()));
      close(pipe_ends[1]);
    });
    ByteBuffer from_pipe{};
    EXPECT_TRUE(read_to_end(pipe_ends[0], from_pipe));
    writer.join();
    close(pipe_ends[0]);
    EXPECT_EQ(std::string(from_pipe.data, from_pipe.size), text);
    free(from_pipe.data);
  }
}

TEST(ReadToEndAndWriteAll, FailWithErrno) {
  TempDir dir;
  const int folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ByteBuffer buffer{};
  errno = 0;
  EXPECT_FALSE(read_to_end(folder, buffer));
  EXPECT_EQ(errno, EISDIR);
  close(folder);
  free(buffer.data);
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  errno = 0;
  EXPECT_FALSE(write_all(full, "ls\n", 3));
  EXPECT_EQ(errno, ENOSPC);
  close(full);
}

}  // namespace
