// Who besides its owner can write a file or a folder: others by the mode's bit, the file's group
// by the mode's group bit unless that group is the user's own, and whoever an access ACL names.
// The rule is a pure function over those facts; reading them (the ACL from the open descriptor,
// the members of a group from the system's databases) is apart, so that the rule is
// table-tested without root or a disk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

/// The kinds of entries of an access ACL, numbered as Linux stores them.
enum class AclTag : uint16_t {
  user_obj = 0x01,
  user = 0x02,
  group_obj = 0x04,
  group = 0x08,
  mask = 0x10,
  other = 0x20,
};

/// The write bit of an ACL entry's permissions (read is 4, execute 1).
constexpr uint16_t kAclWrite = 2;

/// One entry of an access ACL.
struct AclEntry {
  AclTag tag;
  uint16_t permissions;  ///< kAclWrite and the other bits
  uint32_t id;           ///< the user of a user entry, the group of a group entry
};

/// The access ACL of a file or folder as far as it is known.
struct AccessAcl {
  const AclEntry* entries;  ///< none where it has no ACL beyond its mode bits
  size_t count;
  bool unreadable;  ///< it may have one, which could not be read: anyone may be named in it
};

/// Tells whether `group` is the private group of user `euid`; `context` is the answerer's.
struct PrivateGroups {
  bool (*is_private)(const void* context, gid_t group, uid_t euid);
  const void* context;
};

/// An account of the user database, as group_is_private looks at it.
struct Account {
  const char* name;
  uid_t uid;
  gid_t gid;  ///< its primary group
};

/// True when `group` has a member and every member is `euid` or root: each of `accounts`
/// whose primary group it is, and each name the group lists (`listed`, ended by a null), which
/// must be the name of one of `accounts`. A group with no member at all is not private: a
/// program that runs with it (set-group-ID) may write what it can.
bool group_is_private(gid_t group, const char* const* listed, const Account* accounts, size_t count,
                      uid_t euid);

/// True when a user other than `euid` and root may write the object of `info` (whose owner is
/// one of them): by others' write bit; with no ACL, by the group's write bit unless `groups`
/// tells the group is private; with an ACL, by an entry that gives write, within the mask, to
/// another user, to a group that is not private, or to others; and whenever the ACL could not
/// be read while the group's bits (the mask, with an ACL) allow writing.
bool writable_by_others(const struct stat& info, const AccessAcl& acl, uid_t euid,
                        PrivateGroups groups);

/// The number of entries in a value of Linux's system.posix_acl_access of `size` bytes; 0 when
/// it is not such a value.
size_t acl_entry_count(size_t size);
/// Parses a value of Linux's system.posix_acl_access (its entries little-endian) into `into`,
/// which has room for acl_entry_count(size) entries; false when it is not such a value.
bool parse_posix_acl(const unsigned char* bytes, size_t size, AclEntry* into);

/// What the system tells of a file or folder's ACL: read once, freed by free_access_acl.
struct ReadAcl {
  AccessAcl acl;
  AclEntry* block;  ///< the entries' heap block, or null
};
/// Reads the access ACL of the object open at `fd`, which may be open only to be looked at
/// (O_PATH). No entries where the system or the file system has no ACLs, or the object none.
ReadAcl read_access_acl(int fd);
/// Frees what read_access_acl took.
void free_access_acl(ReadAcl& read);

/// The system's answer: group_is_private over what getgrgid and getpwent tell, remembered for
/// the group last asked about.
PrivateGroups system_private_groups();
