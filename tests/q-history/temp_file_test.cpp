// The temporary file: an exclusive name of its own beside the file it is for, readable by the
// user alone, and gone on every way out until it has been put in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support.h"

namespace {

std::string expected_name(const std::string& stem, char separator, int attempt) {
  return stem + std::to_string(getpid()) + separator + std::to_string(attempt);
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

TEST(TempFileDeathTest, AnExclusiveNameForTheUserAloneGoneOnEveryWayOut) {
  TempDir dir;
  const int folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  EXPECT_EXIT(
      {
        // A name that a run killed outright left is passed over.
        write_file(dir.file(expected_name(".h.", '-', 0)), "left");
        const int fd = create_temp_file(folder, ".h.", '-', O_WRONLY);
        struct stat info;
        const bool made = fd >= 0 && fstat(fd, &info) == 0 && (info.st_mode & 07777) == 0600 &&
                          temp_file_name() == expected_name(".h.", '-', 1) &&
                          exists(dir.file(temp_file_name()));
        _exit(made ? 3 : 4);
      },
      testing::ExitedWithCode(3), "");
  struct Ending {
    const char* label;
    bool sigint_ignored_from_the_start;
    void (*end)();
    int killed_by;  // the signal that ends the run, or 0 for status 5
    bool removed;
  };
  const Ending endings[] = {
      {"exit", false, [] { exit(5); }, 0, true},
      {"SIGINT", false, [] { raise(SIGINT); }, SIGINT, true},
      {"SIGINT ignored from the start, then killed outright", true,
       [] {
         raise(SIGINT);
         _exit(5);
       },
       0, false},
      {"put in place", false,
       [] {
         temp_file_renamed();
         exit(5);
       },
       0, false},
  };
  const std::string name_file = dir.file("name");
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.label);
    const auto run = [&] {
      if (ending.sigint_ignored_from_the_start) signal(SIGINT, SIG_IGN);
      if (create_temp_file(folder, ".i.", '.', O_WRONLY) < 0) _exit(6);
      write_file(name_file, temp_file_name());
      ending.end();
      _exit(5);
    };
    if (ending.killed_by != 0) {
      EXPECT_EXIT(run(), testing::KilledBySignal(ending.killed_by), "");
    } else {
      EXPECT_EXIT(run(), testing::ExitedWithCode(5), "");
    }
    const std::string made = dir.file(read_file(name_file));
    EXPECT_EQ(exists(made), !ending.removed) << made;
    unlink(made.c_str());
  }
  close(folder);
}

TEST(TempFile, RemovedOnDemandAndNotOnceRenamed) {
  TempDir dir;
  const int folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  const int fd = create_temp_file(folder, ".r.", '.', O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string first = dir.file(temp_file_name());
  EXPECT_TRUE(exists(first));
  remove_temp_file();
  EXPECT_FALSE(exists(first));
  close(fd);

  const int again = create_temp_file(folder, ".r.", '.', O_WRONLY);
  ASSERT_GE(again, 0);
  ASSERT_EQ(renameat(folder, temp_file_name(), folder, "placed"), 0);
  temp_file_renamed();
  remove_temp_file();
  EXPECT_TRUE(exists(dir.file("placed")));
  close(again);
  close(folder);
}

}  // namespace
