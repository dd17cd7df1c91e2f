// The temporary files of q-history: their names, and which of those left beside a history a
// later run removes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "q-history/temp_file.h"
#include "support.h"

namespace {

TEST(TempFileName, IsTheStemAndSixteenRandomHexDigits) {
  struct Case {
    std::string name;
    std::string stem;
    bool is_temp;
  };
  const std::string hex = "0123456789abcdef";
  const Case cases[] = {
      {".q-import." + hex, ".q-import.", true},
      {".history.forget-" + hex, ".history.forget-", true},
      {".history.forget-" + hex, ".q-import.", false},
      {".q-import." + hex.substr(1), ".q-import.", false},
      {".q-import." + hex + "0", ".q-import.", false},
      {".q-import.0123456789ABCDEF", ".q-import.", false},
      {".q-import.0123456789abcdeg", ".q-import.", false},
      {".q-import.", ".q-import.", false},
      {".q-import.1234.0", ".q-import.", false},  // a pid and an attempt: not a name q makes
      {"q-import." + hex, ".q-import.", false},
      {".other.forget-" + hex, ".history.forget-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_temp_file_name(c.name, c.stem), c.is_temp);
  }
}

TEST(TempFileName, TheReplacementStemHoldsTheNameItReplaces) {
  char stem[kTempNameRoom];
  replacement_temp_stem("history", stem);
  EXPECT_STREQ(stem, ".history.forget-");
  const std::string long_name(300, 'n');
  replacement_temp_stem(long_name.c_str(), stem);
  EXPECT_EQ(std::string(stem), "." + std::string(kTempNameLeafRoom, 'n') + ".forget-");
}

// Of the files beside a history whose names a temporary file has, a later run removes those that
// no live run holds: a regular file of the user's, with one link, that nobody holds locked.
TEST(LeftTempFiles, OnlyTheUsersUnheldTemporaryFilesAreRemoved) {
  const std::string random = "00112233445566ff";
  enum class Kind { file, locked, linked, symlink, folder, other_owner, other_name };
  struct Case {
    std::string label;
    std::string name;
    Kind kind;
    bool removed;
  };
  const Case cases[] = {
      {"an import's", ".q-import." + random, Kind::file, true},
      {"a replacement's", ".history.forget-" + random, Kind::file, true},
      {"held by a live run", ".history.forget-" + random, Kind::locked, false},
      {"with a second link", ".q-import." + random, Kind::linked, false},
      {"a symbolic link", ".q-import." + random, Kind::symlink, false},
      {"a folder", ".q-import." + random, Kind::folder, false},
      {"another user's", ".q-import." + random, Kind::other_owner, false},
      {"another history's", ".other.forget-" + random, Kind::file, false},
      {"not a name q makes", ".q-import.1234.0", Kind::file, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.kind == Kind::other_owner && geteuid() != 0) {
      std::cout << "skipped: another user's file needs root\n";
      continue;
    }
    TempDir dir;
    const std::string path = dir.file(c.name);
    const std::string target = dir.file("target");
    write_file(target, "kept\n");
    int held = -1;
    switch (c.kind) {
      case Kind::folder:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
      case Kind::symlink:
        ASSERT_EQ(symlink("target", path.c_str()), 0);
        break;
      case Kind::linked:
        ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
        break;
      default:
        write_file(path, "a copy of the history\n");
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    }
    if (c.kind == Kind::locked) {
      held = open(path.c_str(), O_RDWR);
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    if (c.kind == Kind::other_owner) {
      ASSERT_EQ(chown(path.c_str(), unused_user_id(), 0), 0);
    }
    const int folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    remove_left_temp_files(folder, "history");
    close(folder);
    if (held >= 0) close(held);
    struct stat info;
    EXPECT_EQ(lstat(path.c_str(), &info) != 0, c.removed);
    EXPECT_EQ(read_file(target), "kept\n");
  }
}

}  // namespace
