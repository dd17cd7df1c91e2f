// The base: one reporting family, allocation, and the ownership of command strings.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

}  // namespace
