// The trust rule over the facts of a file and its folders, and the walk that opens a file under
// it: which folder and name it ends at, through links, "." and "..", and what it makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr uid_t kSelf = 1000;
constexpr uid_t kOther = 2000;

std::string octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

constexpr gid_t kOwnGroup = 1000;    // kSelf's alone
constexpr gid_t kSharedGroup = 100;  // with other members

bool own_group_is_private(const void*, gid_t group, uid_t euid) {
  return group == kOwnGroup && euid == kSelf;
}
constexpr PrivateGroups kGroups{own_group_is_private, nullptr};
constexpr AccessAcl kNoAcl{nullptr, 0, false};

// Each owner, group and mode, judged as a folder on the way and as the file, for the user
// `euid`; the ACLs' own entries are write_access_test.cpp's.
TEST(TrustRule, JudgesOwnerGroupAndModeOfFoldersAndFiles) {
  using D = Distrust;
  struct Case {
    uid_t euid;
    uid_t owner;
    gid_t group;
    mode_t mode;
    Distrust as_folder;
    Distrust as_file;
  };
  const Case cases[] = {
      {kSelf, kSelf, kOwnGroup, 0700, D::none, D::none},
      {kSelf, kSelf, kOwnGroup, 0755, D::none, D::none},
      {kSelf, kSelf, kOwnGroup, 0775, D::none, D::none},  // the user's own group
      {kSelf, kSelf, kOwnGroup, 0770, D::none, D::none},
      {kSelf, kSelf, kSharedGroup, 0755, D::none, D::none},
      {kSelf, kSelf, kSharedGroup, 0775, D::folder_writable_by_others, D::file_writable_by_others},
      {kSelf, kSelf, kSharedGroup, 0620, D::folder_writable_by_others, D::file_writable_by_others},
      {kSelf, kSelf, kSharedGroup, 01775, D::none, D::file_writable_by_others},
      {kSelf, kSelf, kOwnGroup, 0757, D::folder_writable_by_others, D::file_writable_by_others},
      {kSelf, kSelf, kOwnGroup, 0777, D::folder_writable_by_others, D::file_writable_by_others},
      {kSelf, kSelf, kOwnGroup, 0702, D::folder_writable_by_others, D::file_writable_by_others},
      // The sticky bit keeps others' hands off what the folder holds.
      {kSelf, kSelf, kOwnGroup, 01777, D::none, D::file_writable_by_others},
      {kSelf, kSelf, kOwnGroup, 01755, D::none, D::none},
      {kSelf, 0, kOwnGroup, 0755, D::none, D::none},
      {kSelf, 0, kOwnGroup, 0775, D::none, D::none},
      {kSelf, 0, kSharedGroup, 0775, D::folder_writable_by_others, D::file_writable_by_others},
      {kSelf, 0, kOwnGroup, 0777, D::folder_writable_by_others, D::file_writable_by_others},
      {kSelf, 0, kOwnGroup, 01777, D::none, D::file_writable_by_others},
      {kSelf, kOther, kOwnGroup, 0700, D::folder_owned_by_other, D::file_owned_by_other},
      {kSelf, kOther, kOwnGroup, 0755, D::folder_owned_by_other, D::file_owned_by_other},
      {kSelf, kOther, kOwnGroup, 01777, D::folder_owned_by_other, D::file_owned_by_other},
      {kSelf, kOther, kOwnGroup, 0777, D::folder_owned_by_other, D::file_owned_by_other},
      {0, 0, kSharedGroup, 0755, D::none, D::none},
      {0, 0, kSharedGroup, 0777, D::folder_writable_by_others, D::file_writable_by_others},
      {0, 0, kOwnGroup, 0775, D::folder_writable_by_others, D::file_writable_by_others},
      {0, kSelf, kOwnGroup, 0700, D::folder_owned_by_other, D::file_owned_by_other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("user " + std::to_string(c.euid) + ", owner " + std::to_string(c.owner) +
                 ", group " + std::to_string(c.group) + ", mode " + octal(c.mode));
    struct stat folder {};
    folder.st_uid = c.owner;
    folder.st_gid = c.group;
    folder.st_mode = S_IFDIR | c.mode;
    struct stat file = folder;
    file.st_mode = S_IFREG | c.mode;
    EXPECT_EQ(judge_folder(folder, kNoAcl, c.euid, kGroups), c.as_folder);
    EXPECT_EQ(judge_file(file, kNoAcl, c.euid, kGroups), c.as_file);
  }
}

// A link is followed only when the user or root owns it.
TEST(TrustRule, JudgesTheOwnerOfALink) {
  EXPECT_EQ(judge_link(kSelf, kSelf), Distrust::none);
  EXPECT_EQ(judge_link(0, kSelf), Distrust::none);
  EXPECT_EQ(judge_link(kOther, kSelf), Distrust::link_owned_by_other);
  EXPECT_EQ(judge_link(kSelf, 0), Distrust::link_owned_by_other);
  EXPECT_EQ(distrust_text(Distrust::link_owned_by_other),
            "through a link owned by another user; not used");
}

// A descriptor left open by the code under test takes the lowest free number.
int lowest_free_descriptor() {
  const int fd = dup(STDERR_FILENO);
  close(fd);
  return fd;
}

bool same_object(int fd, const std::string& path) {
  struct stat opened;
  struct stat named;
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A tree of links around one file, files/h: the walk resolves each path to files and h.
class TrustWalk : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"files", "files/sub", "links", "links/deeper"})
      ASSERT_EQ(mkdir(at(folder).c_str(), 0700), 0);
    write_file(at("files/h"), "x\n");
    const std::pair<const char*, std::string> links[] = {
        {"links/h", "../files/h"},
        {"links/absolute", at("files/h")},
        {"links/chain", "h"},
        {"links/dir", "../files"},
        {"links/deeper/up", "../../files"},
        {"links/sub", "../files/sub"},
    };
    for (const auto& [name, target] : links)
      ASSERT_EQ(symlink(target.c_str(), at(name).c_str()), 0) << name;
  }
  std::string at(const std::string& name) const { return dir.file(name); }
  TempDir dir;
};

TEST_F(TrustWalk, EndsAtTheFolderThatHoldsTheFileThroughLinksAndDots) {
  const std::string paths[] = {
      "files/h",
      "files//h",
      "files/./h",
      "files/sub/../h",
      "links/h",
      "links/absolute",
      "links/chain",
      "links/dir/h",
      "links/deeper/up/h",
      "links/sub/../h",  // ".." after a link leaves the folder it leads to, not the link's
      "links/dir/../links/h",
  };
  for (const std::string& name : paths) {
    SCOPED_TRACE(name);
    const std::string path = at(name);
    TrustedFolder folder{-1, nullptr};
    WalkFailure failure{};
    ASSERT_TRUE(open_trusted_folder(path.c_str(), false, folder, failure))
        << strerror(failure.error) << failure.refusal;
    EXPECT_TRUE(same_object(folder.fd, at("files")));
    EXPECT_STREQ(folder.leaf, "h");
    close(folder.fd);
    free(folder.leaf);
    TrustedFolder file_folder{-1, nullptr};
    const int fd = open_trusted_file(path.c_str(), O_RDONLY, &file_folder, failure);
    EXPECT_TRUE(same_object(fd, at("files/h")));
    EXPECT_TRUE(same_object(file_folder.fd, at("files")));
    EXPECT_STREQ(file_folder.leaf, "h");
    // The folder handed out is open for reading, so that it can be synced after a rename.
    EXPECT_EQ(fsync(file_folder.fd), 0) << strerror(errno);
    close(fd);
    close(file_folder.fd);
    free(file_folder.leaf);
  }
  // A path that ends in a folder leaves the name "." in it.
  TrustedFolder folder{-1, nullptr};
  WalkFailure failure{};
  ASSERT_TRUE(open_trusted_folder(at("links/dir/").c_str(), false, folder, failure));
  EXPECT_TRUE(same_object(folder.fd, at("files")));
  EXPECT_STREQ(folder.leaf, ".");
  close(folder.fd);
  free(folder.leaf);
}

// O_CREAT makes the missing folders (0700) and the file (0600), also where a link leads to
// them, and opens a file that is there without cutting it.
TEST_F(TrustWalk, CreatingMakesFoldersAndTheFileOnlyWhereMissing) {
  ASSERT_EQ(symlink("../files/new/made", at("links/dangling").c_str()), 0);
  struct Case {
    std::string path;
    std::string file;
    std::vector<std::string> folders_made;
  };
  const Case cases[] = {
      {at("made/a/b/h"), at("made/a/b/h"), {at("made"), at("made/a"), at("made/a/b")}},
      {at("links/dangling"), at("files/new/made"), {at("files/new")}},
      {at("files/h"), at("files/h"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string before = access(c.file.c_str(), F_OK) == 0 ? read_file(c.file) : "";
    WalkFailure failure{};
    const int fd = open_trusted_file(c.path.c_str(), O_RDWR | O_CREAT, nullptr, failure);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(same_object(fd, c.file));
    EXPECT_EQ(read_file(c.file), before);
    close(fd);
    struct stat info;
    ASSERT_EQ(stat(c.file.c_str(), &info), 0);
    if (before.empty()) {
      EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    for (const std::string& folder : c.folders_made) {
      ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
  }
}

// A link of another user, as the file or as a folder on the way, ends the walk with a refusal
// before its target is looked at.
TEST_F(TrustWalk, ALinkOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  for (const char* link : {"links/h", "links/dir"}) {
    SCOPED_TRACE(link);
    ASSERT_EQ(lchown(at(link).c_str(), kOther, kOther), 0);
    const std::string path = at(link) + (strcmp(link, "links/dir") == 0 ? "/h" : "");
    WalkFailure failure{};
    EXPECT_EQ(open_trusted_file(path.c_str(), O_RDONLY, nullptr, failure), -1);
    EXPECT_EQ(failure.refusal, "through a link owned by another user; not used");
    TrustedFolder folder{-1, nullptr};
    EXPECT_FALSE(open_trusted_folder(path.c_str(), false, folder, failure));
    EXPECT_EQ(failure.refusal, "through a link owned by another user; not used");
    ASSERT_EQ(lchown(at(link).c_str(), 0, 0), 0);
  }
}

// Every failure on the way ends the walk with the system's reason, leaving nothing open.
TEST_F(TrustWalk, FailuresOnTheWayGiveTheSystemsReason) {
  ASSERT_EQ(symlink("loop", at("links/loop").c_str()), 0);
  std::string long_way = at("files/");
  while (long_way.size() < 5000)
    long_way += "./";
  struct Case {
    std::string path;
    int flags;
    int error;
  };
  const Case cases[] = {
      {at("links/loop"), O_RDONLY, ELOOP},
      {at("links/loop/h"), O_RDONLY, ELOOP},
      {at("missing/h"), O_RDONLY, ENOENT},
      {at("files/missing"), O_RDONLY, ENOENT},
      {at("files/h/h"), O_RDONLY | O_CREAT, ENOTDIR},
      {at("files/h/"), O_RDONLY, ENOTDIR},
      {at("files"), O_RDWR, EISDIR},
      {at("files/h"), O_RDWR | O_CREAT | O_EXCL, EEXIST},
      {long_way + "h", O_RDONLY, ENAMETOOLONG},  // the system's own lookup would stop there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + ", flags " + std::to_string(c.flags));
    const int open_before = lowest_free_descriptor();
    WalkFailure failure{};
    TrustedFolder folder{-1, nullptr};
    EXPECT_EQ(open_trusted_file(c.path.c_str(), c.flags, &folder, failure), -1);
    EXPECT_EQ(failure.refusal, "");
    EXPECT_EQ(failure.error, c.error) << strerror(failure.error);
    EXPECT_EQ(folder.leaf, nullptr);
    EXPECT_EQ(lowest_free_descriptor(), open_before);
  }
}

}  // namespace
