// Who besides its owner can write a file or a folder, and the facts that tells: the access ACL,
// read from the open descriptor, and the members of a group, from the system's databases.
#include "core/write_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(Q_HAVE_LINUX_XATTR)
#include <sys/xattr.h>
#endif
#if defined(Q_NSS_FILES_ONLY)
#include <nss.h>
#endif

#include "core/base.h"

namespace {

bool is_trusted_user(uid_t user, uid_t euid) {
  return user == euid || user == 0;
}

const Account* account_named(const char* name, const Account* accounts, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(accounts[i].name, name) == 0) return &accounts[i];
  }
  return nullptr;
}

bool is_private(PrivateGroups groups, gid_t group, uid_t euid) {
  return groups.is_private(groups.context, group, euid);
}

}  // namespace

bool group_is_private(gid_t group, const char* const* listed, const Account* accounts, size_t count,
                      uid_t euid) {
  size_t members = 0;
  for (size_t i = 0; i < count; ++i) {
    if (accounts[i].gid != group) continue;
    if (!is_trusted_user(accounts[i].uid, euid)) return false;
    ++members;
  }
  for (; *listed != nullptr; ++listed) {
    const Account* account = account_named(*listed, accounts, count);
    // A name that no account has may become one's at any time.
    if (account == nullptr || !is_trusted_user(account->uid, euid)) return false;
    ++members;
  }
  return members > 0;
}

bool writable_by_others(const struct stat& info, const AccessAcl& acl, uid_t euid,
                        PrivateGroups groups) {
  if ((info.st_mode & S_IWOTH) != 0) return true;
  // With an ACL, the group's bits of the mode are its mask, which bounds every entry that names
  // a user or a group: where they do not allow writing, no entry does.
  const bool group_bits_write = (info.st_mode & S_IWGRP) != 0;
  if (!group_bits_write) return false;
  if (acl.unreadable) return true;
  if (acl.count == 0) return !is_private(groups, info.st_gid, euid);
  uint16_t mask = kAclWrite;
  for (size_t i = 0; i < acl.count; ++i) {
    if (acl.entries[i].tag == AclTag::mask) mask = acl.entries[i].permissions;
  }
  for (size_t i = 0; i < acl.count; ++i) {
    const AclEntry& entry = acl.entries[i];
    const bool writes = (entry.permissions & kAclWrite) != 0;
    const bool writes_within_mask = writes && (mask & kAclWrite) != 0;
    switch (entry.tag) {
      case AclTag::user_obj:
        break;  // the owner
      case AclTag::other:
        if (writes) return true;
        break;
      case AclTag::user:
        if (writes_within_mask && !is_trusted_user(entry.id, euid)) return true;
        break;
      case AclTag::group_obj:
        if (writes_within_mask && !is_private(groups, info.st_gid, euid)) return true;
        break;
      case AclTag::group:
        if (writes_within_mask && !is_private(groups, entry.id, euid)) return true;
        break;
      case AclTag::mask:
        break;
      default:
        return true;  // a kind of entry this rule does not know could give anyone anything
    }
  }
  return false;
}

namespace {

// A value of system.posix_acl_access: a version, then entries of a tag, permissions and an id.
constexpr uint32_t kPosixAclVersion = 2;
constexpr size_t kAclHeaderSize = 4;
constexpr size_t kAclEntrySize = 8;

uint32_t little_endian(const unsigned char* bytes, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i > 0; --i)
    value = value << 8 | bytes[i - 1];
  return value;
}

}  // namespace

size_t acl_entry_count(size_t size) {
  if (size < kAclHeaderSize || (size - kAclHeaderSize) % kAclEntrySize != 0) return 0;
  return (size - kAclHeaderSize) / kAclEntrySize;
}

bool parse_posix_acl(const unsigned char* bytes, size_t size, AclEntry* into) {
  const size_t count = acl_entry_count(size);
  if (count == 0 || little_endian(bytes, 4) != kPosixAclVersion) return false;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* entry = bytes + kAclHeaderSize + i * kAclEntrySize;
    into[i] = {static_cast<AclTag>(little_endian(entry, 2)),
               static_cast<uint16_t>(little_endian(entry + 2, 2)), little_endian(entry + 4, 4)};
  }
  return true;
}

namespace {

#if defined(Q_HAVE_LINUX_XATTR)
constexpr char kAccessAclName[] = "system.posix_acl_access";
// Room for an ACL of 16 entries, more than most have, before the bytes go to the heap.
constexpr size_t kAclBytesOnStack = kAclHeaderSize + 16 * kAclEntrySize;
// Room for "/proc/self/fd/" and a descriptor's number.
constexpr size_t kProcFdPathRoom = 40;

// The ACL's bytes into `into`, as fgetxattr gives them, from the object open at `fd`.
ssize_t get_acl_bytes(int fd, void* into, size_t size) {
  const ssize_t got = fgetxattr(fd, kAccessAclName, into, size);
  if (got >= 0 || errno != EBADF) return got;
  // A descriptor open only to be looked at (O_PATH) reads no attributes, but its name in /proc
  // leads to the very object it holds.
  char path[kProcFdPathRoom];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const ssize_t through_proc = getxattr(path, kAccessAclName, into, size);
  if (through_proc >= 0 || (errno != ENOENT && errno != ENOTDIR)) return through_proc;
  // Without /proc: the folder (only folders are open so) opened again, for reading.
  const int readable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return -1;
  const ssize_t reopened = fgetxattr(readable, kAccessAclName, into, size);
  const int error = errno;
  close(readable);
  errno = error;
  return reopened;
}

// An ACL parsed from `size` bytes at `bytes`.
ReadAcl parsed_acl(const unsigned char* bytes, size_t size) {
  const size_t count = acl_entry_count(size);
  if (count == 0) return {{nullptr, 0, true}, nullptr};
  AclEntry* block = static_cast<AclEntry*>(alloc_or_die(count * sizeof(AclEntry)));
  if (!parse_posix_acl(bytes, size, block)) {
    free(block);
    return {{nullptr, 0, true}, nullptr};
  }
  return {{block, count, false}, block};
}
#endif

}  // namespace

ReadAcl read_access_acl(int fd) {
#if defined(Q_HAVE_LINUX_XATTR)
  unsigned char on_stack[kAclBytesOnStack];
  ssize_t got = get_acl_bytes(fd, on_stack, sizeof on_stack);
  if (got >= 0) return parsed_acl(on_stack, static_cast<size_t>(got));
  if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)
    return {{nullptr, 0, false}, nullptr};
  // Larger than most: asked for its size, then read; it may grow meanwhile, so once more.
  for (int attempt = 0; attempt < 2 && errno == ERANGE; ++attempt) {
    const ssize_t size = get_acl_bytes(fd, nullptr, 0);
    if (size <= 0) break;
    unsigned char* bytes = static_cast<unsigned char*>(alloc_or_die(static_cast<size_t>(size)));
    got = get_acl_bytes(fd, bytes, static_cast<size_t>(size));
    if (got >= 0) {
      ReadAcl read = parsed_acl(bytes, static_cast<size_t>(got));
      free(bytes);
      return read;
    }
    free(bytes);
  }
  return {{nullptr, 0, true}, nullptr};
#else
  // No ACLs to read here: the mode bits decide.
  (void)fd;
  return {{nullptr, 0, false}, nullptr};
#endif
}

void free_access_acl(ReadAcl& read) {
  free(read.block);
  read = {};
}

namespace {

// The answer for the group last asked about: a walk asks about the same group at each folder.
struct GroupAnswer {
  bool known;
  gid_t group;
  uid_t euid;
  bool is_private;
};
GroupAnswer last_answer{};

bool is_listed(const char* const* listed, const char* name) {
  for (; *listed != nullptr; ++listed) {
    if (strcmp(*listed, name) == 0) return true;
  }
  return false;
}

// Asks the group database for the group's listed members, and the user database for every
// account that is one of them or has the group as its primary one.
bool ask_databases(gid_t group, uid_t euid) {
#if defined(Q_NSS_FILES_ONLY)
  // Linked statically against glibc: its name-service modules cannot be loaded (platform.cmake).
  __nss_configure_lookup("group", "files");
  __nss_configure_lookup("passwd", "files");
#endif
  const struct group* entry = getgrgid(group);
  if (entry == nullptr) return false;  // a group nobody can look up may have anyone in it
  const char* const* listed = entry->gr_mem;
  // The members' accounts, their names copied (getpwent reuses its block) one after another.
  ByteBuffer names{};
  Account* members = nullptr;
  size_t count = 0;
  setpwent();
  while (const struct passwd* account = getpwent()) {
    if (account->pw_gid != group && !is_listed(listed, account->pw_name)) continue;
    members = static_cast<Account*>(realloc_or_die(members, (count + 1) * sizeof(Account)));
    members[count++] = {nullptr, account->pw_uid, account->pw_gid};
    append_bytes(names, account->pw_name, strlen(account->pw_name) + 1);
  }
  endpwent();
  // The names lie in the block in the members' order; it no longer moves.
  const char* name = names.data;
  for (size_t i = 0; i < count; ++i, name += strlen(name) + 1)
    members[i].name = name;
  const bool answer = group_is_private(group, listed, members, count, euid);
  free(members);
  free(names.data);
  return answer;
}

bool system_group_is_private(const void* context, gid_t group, uid_t euid) {
  (void)context;
  if (last_answer.known && last_answer.group == group && last_answer.euid == euid)
    return last_answer.is_private;
  last_answer = {true, group, euid, ask_databases(group, euid)};
  return last_answer.is_private;
}

}  // namespace

PrivateGroups system_private_groups() {
  return {system_group_is_private, nullptr};
}
