// Who besides its owner can write a file or folder: private groups over the account facts, ACL
// entries of each kind within the mask, the ACL's stored form, and reading it from a descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr uid_t kSelf = 1000;
constexpr uid_t kOther = 2000;
constexpr gid_t kOwnGroup = 1000;
constexpr gid_t kSharedGroup = 100;

// A group has a member, and every member, by primary group or by name, is the user or root.
TEST(PrivateGroup, HasMembersWhoAreAllTheUserOrRoot) {
  const Account accounts[] = {
      {"self", kSelf, kOwnGroup},
      {"root", 0, 0},
      {"other", kOther, kSharedGroup},
      {"daemon", 1, 1},
  };
  struct Case {
    std::string label;
    gid_t group;
    std::vector<const char*> listed;
    uid_t euid;
    bool is_private;
  };
  const Case cases[] = {
      {"the user's primary group, listing nobody", kOwnGroup, {}, kSelf, true},
      {"the user's primary group, listing the user", kOwnGroup, {"self"}, kSelf, true},
      {"the user's primary group, listing root", kOwnGroup, {"root"}, kSelf, true},
      {"the user's primary group, listing another", kOwnGroup, {"other"}, kSelf, false},
      {"listing a name no account has", kOwnGroup, {"ghost"}, kSelf, false},
      {"another's primary group", kSharedGroup, {}, kSelf, false},
      {"another's primary group, listing the user", kSharedGroup, {"self"}, kSelf, false},
      {"a group with no member at all", 4242, {}, kSelf, false},
      {"a group of the user by name only", 4242, {"self"}, kSelf, true},
      {"root's group, for root", 0, {}, 0, true},
      {"root's group, for the user (root is trusted)", 0, {}, kSelf, true},
      {"the user's group, for root", kOwnGroup, {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<const char*> listed = c.listed;
    listed.push_back(nullptr);
    EXPECT_EQ(group_is_private(c.group, listed.data(), accounts, std::size(accounts), c.euid),
              c.is_private);
  }
}

bool own_group_is_private(const void*, gid_t group, uid_t euid) {
  return group == kOwnGroup && euid == kSelf;
}
constexpr PrivateGroups kGroups{own_group_is_private, nullptr};

constexpr uint16_t kRw = 6;
constexpr uint16_t kR = 4;

// Each kind of ACL entry, with and without write, within a mask that allows it or not; the
// file's mode shows the mask in its group bits, as the system keeps it.
TEST(WriteAccess, EachAclEntryWithinTheMask) {
  using T = AclTag;
  struct Case {
    std::string label;
    std::vector<AclEntry> extra;  // besides user_obj rw, group_obj r, other r
    bool writable;
  };
  const Case cases[] = {
      {"no extra entry", {}, false},
      {"the user by name", {{T::user, kRw, kSelf}, {T::mask, kRw, 0}}, false},
      {"root by name", {{T::user, kRw, 0}, {T::mask, kRw, 0}}, false},
      {"another user", {{T::user, kRw, kOther}, {T::mask, kRw, 0}}, true},
      {"another user, read only", {{T::user, kR, kOther}, {T::mask, kRw, 0}}, false},
      {"another user, masked", {{T::user, kRw, kOther}, {T::mask, kR, 0}}, false},
      {"the user's own group", {{T::group, kRw, kOwnGroup}, {T::mask, kRw, 0}}, false},
      {"a shared group", {{T::group, kRw, kSharedGroup}, {T::mask, kRw, 0}}, true},
      {"a shared group, masked", {{T::group, kRw, kSharedGroup}, {T::mask, kR, 0}}, false},
      {"a kind of entry unknown here", {{static_cast<T>(0x40), kR, 0}, {T::mask, kRw, 0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<AclEntry> entries = {{T::user_obj, kRw, 0}, {T::group_obj, kR, 0}};
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    entries.push_back({T::other, kR, 0});
    uint16_t mask = kR;
    for (const AclEntry& entry : entries)
      if (entry.tag == T::mask) mask = entry.permissions;
    struct stat info {};
    info.st_uid = kSelf;
    info.st_gid = kSharedGroup;
    info.st_mode = S_IFREG | 0604 | static_cast<mode_t>(mask << 3);
    const AccessAcl acl{entries.data(), entries.size(), false};
    EXPECT_EQ(writable_by_others(info, acl, kSelf, kGroups), c.writable);
  }
}

// The owning group's entry counts as the group's bits do; others' bit and an unreadable ACL
// count whenever the bits would let anyone write.
TEST(WriteAccess, TheOwningGroupOthersAndAnUnreadableAcl) {
  using T = AclTag;
  struct Case {
    std::string label;
    gid_t group;
    mode_t mode;
    std::vector<AclEntry> entries;
    bool unreadable;
    bool writable;
  };
  const std::vector<AclEntry> none;
  const std::vector<AclEntry> group_writes = {
      {T::user_obj, kRw, 0}, {T::group_obj, kRw, 0}, {T::mask, kRw, 0}, {T::other, 0, 0}};
  const Case cases[] = {
      {"no ACL, the user's group writes", kOwnGroup, 0660, none, false, false},
      {"no ACL, a shared group writes", kSharedGroup, 0660, none, false, true},
      {"no ACL, a shared group reads", kSharedGroup, 0640, none, false, false},
      {"no ACL, others write", kOwnGroup, 0602, none, false, true},
      {"ACL, the user's group writes", kOwnGroup, 0660, group_writes, false, false},
      {"ACL, a shared group writes", kSharedGroup, 0660, group_writes, false, true},
      {"unreadable, the mask lets write", kOwnGroup, 0660, none, true, true},
      {"unreadable, the mask does not", kOwnGroup, 0640, none, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    struct stat info {};
    info.st_uid = kSelf;
    info.st_gid = c.group;
    info.st_mode = S_IFREG | c.mode;
    const AccessAcl acl{c.entries.data(), c.entries.size(), c.unreadable};
    EXPECT_EQ(writable_by_others(info, acl, kSelf, kGroups), c.writable);
  }
}

// The stored form: a version, then little-endian entries of tag, permissions and id.
TEST(PosixAcl, ParsesTheStoredFormAndRefusesOthers) {
  const unsigned char stored[] = {2,    0, 0, 0,                           // version
                                  1,    0, 6, 0, 0xff, 0xff, 0xff, 0xff,   // user_obj rw-
                                  2,    0, 6, 0, 0xd0, 0x07, 0,    0,      // user 2000 rw-
                                  0x10, 0, 6, 0, 0xff, 0xff, 0xff, 0xff};  // mask rw-
  ASSERT_EQ(acl_entry_count(sizeof stored), 3u);
  AclEntry entries[3];
  ASSERT_TRUE(parse_posix_acl(stored, sizeof stored, entries));
  EXPECT_EQ(entries[1].tag, AclTag::user);
  EXPECT_EQ(entries[1].permissions, kRw);
  EXPECT_EQ(entries[1].id, kOther);
  EXPECT_EQ(entries[2].tag, AclTag::mask);
  unsigned char other_version[sizeof stored];
  memcpy(other_version, stored, sizeof stored);
  other_version[0] = 1;
  EXPECT_FALSE(parse_posix_acl(other_version, sizeof stored, entries));
  EXPECT_EQ(acl_entry_count(sizeof stored - 1), 0u);
  EXPECT_EQ(acl_entry_count(4), 0u);
}

// Runs setfacl with `arguments`; false where it is missing or the file system takes no ACLs.
bool set_acl(const std::string& arguments) {
  return system(("setfacl " + arguments + " 2>/dev/null").c_str()) == 0;
}

// The ACL is read from the descriptor, also from one open only to be looked at (as the walk
// opens folders); a file without one has no entries.
TEST(PosixAcl, ReadsTheAclOfAnOpenFileOrFolder) {
  TempDir dir;
  const std::string file = dir.file("file");
  const std::string folder = dir.file("folder");
  write_file(file, "");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const int plain = open(file.c_str(), O_RDONLY);
  ReadAcl read = read_access_acl(plain);
  EXPECT_EQ(read.acl.count, 0u);
  EXPECT_FALSE(read.acl.unreadable);
  free_access_acl(read);
  close(plain);
  const std::string entry = "u:" + std::to_string(kOther) + ":rw";
  if (!set_acl("-m " + shell_quote(entry) + " " + shell_quote(file)) ||
      !set_acl("-m " + shell_quote(entry) + " " + shell_quote(folder)))
    GTEST_SKIP() << "setfacl is missing, or " << dir.path << " takes no ACLs";
  for (const auto& [path, flags] : {
         std::pair{file, O_RDONLY}, {folder, O_RDONLY | O_DIRECTORY},
#if defined(O_PATH)
         {
           folder, O_PATH | O_DIRECTORY
         }
#endif
       }) {
    SCOPED_TRACE(path + ", flags " + std::to_string(flags));
    const int fd = open(path.c_str(), flags);
    ASSERT_GE(fd, 0);
    read = read_access_acl(fd);
    close(fd);
    ASSERT_FALSE(read.acl.unreadable);
    bool named = false;
    for (size_t i = 0; i < read.acl.count; ++i)
      named |= read.acl.entries[i].tag == AclTag::user && read.acl.entries[i].id == kOther &&
               read.acl.entries[i].permissions == kRw;
    EXPECT_TRUE(named) << read.acl.count << " entries";
    free_access_acl(read);
  }
}

}  // namespace
