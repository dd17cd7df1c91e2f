// The trust rule over files and folders, and the walk that opens a file under it. The walk goes
// from the root down one name at a time, each folder opened relative to the one above it and
// checked on its own descriptor: a folder that passed can be changed only by its owner (the user
// or root), so what the walk reaches through it is what was there, whatever others rename.
#include "core/trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/base.h"
#include "core/messages.h"

// The walk to a file: links followed, and second looks at a name that changed on the way, before
// it gives up with ELOOP (as many links as Linux follows); the first room for the folders it
// holds open, which doubles; the first room for a link's target.
constexpr int kMostWalkResolutions = 40;
constexpr size_t kFirstWalkDepth = 16;
constexpr size_t kFirstLinkTargetSize = 256;

Distrust judge_folder(const struct stat& folder, const AccessAcl& acl, uid_t euid,
                      PrivateGroups groups) {
  if (folder.st_uid != euid && folder.st_uid != 0) return Distrust::folder_owned_by_other;
  // In a sticky folder, whoever can write it can add names but not replace the user's.
  if ((folder.st_mode & S_ISVTX) == 0 && writable_by_others(folder, acl, euid, groups))
    return Distrust::folder_writable_by_others;
  return Distrust::none;
}

Distrust judge_file(const struct stat& file, const AccessAcl& acl, uid_t euid,
                    PrivateGroups groups) {
  if (file.st_uid != euid && file.st_uid != 0) return Distrust::file_owned_by_other;
  if (writable_by_others(file, acl, euid, groups)) return Distrust::file_writable_by_others;
  return Distrust::none;
}

Distrust judge_link(uid_t owner, uid_t euid) {
  return owner == euid || owner == 0 ? Distrust::none : Distrust::link_owned_by_other;
}

std::string_view distrust_text(Distrust reason) {
  switch (reason) {
    case Distrust::folder_owned_by_other:
      return message::kInAFolderOwnedByAnother;
    case Distrust::folder_writable_by_others:
      return message::kInAFolderOthersCanWrite;
    case Distrust::file_owned_by_other:
      return message::kOwnedByAnotherUser;
    case Distrust::file_writable_by_others:
      return message::kWritableByOthers;
    case Distrust::link_owned_by_other:
      return message::kThroughALinkOfAnother;
    case Distrust::none:
      break;
  }
  return {};
}

void report_walk_failure(const char* path, const WalkFailure& failure) {
  if (failure.refusal.empty()) {
    report(path, strerror(failure.error));
  } else {
    report(path, failure.refusal);
  }
}

void fail_walk(const char* path, const WalkFailure& failure) {
  report_walk_failure(path, failure);
  exit(1);
}

namespace {

// Folders on the way are opened only to be looked at and to open what they hold, where the
// system allows it without the right to list them (a home folder of mode 0711, say).
#if defined(Q_HAVE_O_PATH)
constexpr int kFolderAccess = O_PATH;
#elif defined(Q_HAVE_O_SEARCH)
constexpr int kFolderAccess = O_SEARCH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif
constexpr int kFolderFlags = kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A walk under way: the folders passed, each open and checked, from the root down to the one
// the walk stands in; and the rest of the path, into which the targets of links are spliced.
// The folders are kept so that ".." goes back to one already checked, never by its name.
// Every step returns whether the walk goes on; one that ends it says why in `failure`.
struct Walk {
  const char* given;      // the path as given, for messages
  uid_t euid;             // whom the rule trusts, with root
  bool make_folders;      // make missing folders (mode 0700)
  Distrust first_reason;  // the first folder found wanting; the file's own reasons come first
  int* folders;           // heap block of `capacity` descriptors, `depth` of them open
  size_t depth;
  size_t capacity;
  char* rest;  // heap block: the path left to walk starts at `at`
  size_t at;
  int resolutions;  // links followed and names looked at again
  bool failed;
  WalkFailure failure;
};

// The rule's verdict on the folder or file open at `fd`, described by `info`. Its ACL is read
// only where the group's bits allow writing: elsewhere, no entry can.
Distrust judge(int fd, const struct stat& info, bool folder, uid_t euid) {
  ReadAcl read{};
  if ((info.st_mode & S_IWGRP) != 0 && !(folder && (info.st_mode & S_ISVTX) != 0))
    read = read_access_acl(fd);
  const PrivateGroups groups = system_private_groups();
  const Distrust verdict = folder ? judge_folder(info, read.acl, euid, groups)
                                  : judge_file(info, read.acl, euid, groups);
  free_access_acl(read);
  return verdict;
}

// Ends the walk with errno's value `error`.
bool stop(Walk& walk, int error) {
  walk.failed = true;
  walk.failure = {{}, error};
  return false;
}

// Ends the walk with a refusal.
bool refuse(Walk& walk, std::string_view refusal) {
  walk.failed = true;
  walk.failure = {refusal, 0};
  return false;
}

int here(const Walk& walk) {
  return walk.folders[walk.depth - 1];
}

// Counts a link followed or a second look at a name; past the bound, the walk ends as a loop.
bool count_resolution(Walk& walk) {
  if (++walk.resolutions <= kMostWalkResolutions) return true;
  return stop(walk, ELOOP);
}

// Checks the folder open at `fd` and makes it the one the walk stands in; `fd` is the walk's
// to close either way.
bool enter_folder(Walk& walk, int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    return stop(walk, error);
  }
  if (walk.first_reason == Distrust::none) walk.first_reason = judge(fd, info, true, walk.euid);
  if (walk.depth == walk.capacity) {
    walk.capacity = walk.capacity == 0 ? kFirstWalkDepth : walk.capacity * 2;
    walk.folders = static_cast<int*>(realloc_or_die(walk.folders, walk.capacity * sizeof(int)));
  }
  walk.folders[walk.depth++] = fd;
  return true;
}

// Closes the folders below the first `depth` ones.
void leave_folders(Walk& walk, size_t depth) {
  while (walk.depth > depth)
    close(walk.folders[--walk.depth]);
}

void go_up(Walk& walk) {
  if (walk.depth > 1) leave_folders(walk, walk.depth - 1);  // the root's ".." is the root
}

// A copy of `text` in a new heap block.
char* copy_of(const char* text) {
  const size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(alloc_or_die(size));
  memcpy(copy, text, size);
  return copy;
}

void set_rest(Walk& walk, char* rest) {
  free(walk.rest);
  walk.rest = rest;
  walk.at = 0;
}

// The next name in the rest of the path, cut off in place; null at the end. `last` tells whether
// it ends the path: a name followed by a slash is a folder's.
char* next_name(Walk& walk, bool& last) {
  char* name = walk.rest + walk.at;
  while (*name == '/')
    ++name;
  char* end = name;
  while (*end != '\0' && *end != '/')
    ++end;
  last = *end == '\0';
  if (!last) *end++ = '\0';
  walk.at = static_cast<size_t>(end - walk.rest);
  return *name == '\0' ? nullptr : name;
}

// The target of the link `name` in the folder `folder`, in a heap block; null when `name` is not
// a link (or no longer there).
char* read_link(int folder, const char* name) {
  for (size_t size = kFirstLinkTargetSize;; size *= 2) {
    char* target = static_cast<char*>(alloc_or_die(size));
    const ssize_t got = readlinkat(folder, name, target, size);
    if (got < 0) {
      free(target);
      return nullptr;
    }
    if (static_cast<size_t>(got) < size) {
      target[got] = '\0';
      return target;
    }
    free(target);
  }
}

// What became of a name that may be a link: none, followed (spliced into the path), or the
// walk ended.
enum class LinkStep : unsigned char { none, followed, failed };

// When `name`, the name just cut off, is a link in the folder the walk stands in, puts its
// target in its place in the rest of the path: the walk goes on from the link's folder, or from
// the root for a target that starts with a slash. `name` is gone once followed. A link of
// another user is never followed: in a sticky folder, that user could have put it there. Its
// owner is looked at before its target is read, and in a folder that passed, only the user or
// root can put another link in its place meanwhile.
LinkStep splice_link(Walk& walk, const char* name, bool last) {
  struct stat link;
  if (fstatat(here(walk), name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode))
    return LinkStep::none;
  const Distrust reason = judge_link(link.st_uid, walk.euid);
  if (reason != Distrust::none) {
    refuse(walk, distrust_text(reason));
    return LinkStep::failed;
  }
  char* target = read_link(here(walk), name);
  if (target == nullptr) return LinkStep::none;
  const bool empty = *target == '\0';
  if (!count_resolution(walk) || (empty && !stop(walk, ENOENT))) {
    free(target);
    return LinkStep::failed;
  }
  const char* after = walk.rest + walk.at;
  const size_t target_size = strlen(target);
  const size_t after_size = strlen(after);
  char* spliced = static_cast<char*>(alloc_or_die(target_size + 1 + after_size + 1));
  memcpy(spliced, target, target_size);
  size_t size = target_size;
  if (!last) spliced[size++] = '/';  // the target must be a folder as the link had to be
  memcpy(spliced + size, after, after_size + 1);
  free(target);
  set_rest(walk, spliced);
  if (*spliced == '/') leave_folders(walk, 1);
  return LinkStep::followed;
}

// Makes the missing folder `name`, unless a folder above is already found wanting: nothing is
// made where others could interfere.
bool make_folder(Walk& walk, const char* name) {
  if (walk.first_reason != Distrust::none) return refuse(walk, distrust_text(walk.first_reason));
  if (mkdirat(here(walk), name, 0700) == 0) return true;
  if (errno != EEXIST) return stop(walk, errno);
  return count_resolution(walk);  // made by another meanwhile, or gone again: look once more
}

// Goes into the folder `name` of the one the walk stands in, or follows the link there.
bool enter_named_folder(Walk& walk, const char* name) {
  for (;;) {
    const int fd = openat(here(walk), name, kFolderFlags);
    if (fd >= 0) return enter_folder(walk, fd);
    const int error = errno;
    const LinkStep link = splice_link(walk, name, false);
    if (link != LinkStep::none) return link == LinkStep::followed;
    if (error == ENOENT && walk.make_folders) {
      if (!make_folder(walk, name)) return false;
      continue;
    }
    if (error != ELOOP) return stop(walk, error);
    if (!count_resolution(walk)) return false;  // a link that was replaced since: look again
  }
}

// Walks the rest of the path. With `keep_last`, stops before its last name and returns it ("."
// when the path ends in a folder); else walks every name as a folder's and returns null. Null
// also when the walk ended.
const char* walk_rest(Walk& walk, bool keep_last) {
  for (;;) {
    bool last = false;
    char* name = next_name(walk, last);
    if (name == nullptr) return keep_last ? "." : nullptr;
    const bool up = strcmp(name, "..") == 0;
    if (up) go_up(walk);
    if (keep_last && last) return up || strcmp(name, ".") == 0 ? "." : name;
    if (!up && strcmp(name, ".") != 0 && !enter_named_folder(walk, name)) return nullptr;
  }
}

// The current folder's name, in a heap block; null when it has none.
char* current_folder_name(Walk& walk) {
  for (size_t size = kFirstLinkTargetSize;; size *= 2) {
    char* name = static_cast<char*>(alloc_or_die(size));
    if (getcwd(name, size) != nullptr) {
      // Some systems give a name that does not start at the root for a folder outside it.
      if (*name == '/') return name;
      errno = ENOENT;
    }
    const int error = errno;
    free(name);
    if (error != ERANGE) {
      stop(walk, error);
      return nullptr;
    }
  }
}

// Walks from the root to the current folder by its name, which must lead to that very folder.
bool walk_to_current_folder(Walk& walk) {
  char* name = current_folder_name(walk);
  if (name == nullptr) return false;
  set_rest(walk, name);
  walk_rest(walk, false);
  if (walk.failed) return false;
  struct stat reached;
  struct stat current;
  if (fstat(here(walk), &reached) != 0 || stat(".", &current) != 0) return stop(walk, errno);
  if (reached.st_dev == current.st_dev && reached.st_ino == current.st_ino) return true;
  return stop(walk, ENOENT);  // moved away from its name meanwhile
}

// Starts `walk` in the root, or in the current folder for a relative path, with all of `path`
// left to walk.
bool start_walk(Walk& walk, const char* path, bool make_folders) {
  walk = Walk{};
  walk.given = path;
  walk.euid = geteuid();
  if (*path == '\0') return stop(walk, ENOENT);
#if defined(PATH_MAX)
  // The walk could go on where the system's own lookup stops; it stops there too.
  if (strlen(path) >= PATH_MAX) return stop(walk, ENAMETOOLONG);
#endif
  const int root = open("/", kFolderFlags);
  if (root < 0) return stop(walk, errno);
  if (!enter_folder(walk, root)) return false;
  if (*path != '/' && !walk_to_current_folder(walk)) return false;
  walk.make_folders = make_folders;
  set_rest(walk, copy_of(path));
  return true;
}

// Closes every folder and frees the walk's blocks.
void end_walk(Walk& walk) {
  leave_folders(walk, 0);
  free(walk.folders);
  free(walk.rest);
  walk.folders = nullptr;
  walk.rest = nullptr;
}

// Ends the walk and hands on its failure; false, for the caller to return.
bool end_failed_walk(Walk& walk, WalkFailure& failure) {
  end_walk(walk);
  failure = walk.failure;
  return false;
}

// As end_failed_walk, for a walk that was to open a file: -1.
int end_failed_open(Walk& walk, WalkFailure& failure) {
  end_failed_walk(walk, failure);
  return -1;
}

// Walks to the folder that finally holds the file: its last name is returned, and is no link;
// null when the walk ended.
const char* walk_to_file_folder(Walk& walk) {
  for (;;) {
    const char* name = walk_rest(walk, true);
    if (name == nullptr) return nullptr;
    const LinkStep link = splice_link(walk, name, true);
    if (link == LinkStep::none) return name;
    if (link == LinkStep::failed) return nullptr;
  }
}

// The folder the walk stands in, open for reading (so that it can be synced, say), and `name`
// in it; every other folder is closed and the walk's blocks freed.
bool hand_out_folder(Walk& walk, const char* name, TrustedFolder& folder) {
  int fd = here(walk);
  if (kFolderAccess != O_RDONLY) {
    fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return stop(walk, errno);
  } else {
    --walk.depth;  // handed out as it is
  }
  folder = {fd, copy_of(name)};
  end_walk(walk);
  return true;
}

// Opens the last name `name` in the folder the walk stands in, with `flags`, never through a
// link; -1 when it was a link, now spliced into the walk, or when the walk ended. A file is made
// only where every folder passed; elsewhere nothing is made or cut, and the run is refused once
// the file has been seen.
int open_last_name(Walk& walk, const char* name, int flags) {
  const bool create = (flags & O_CREAT) != 0;
  const bool may_create = create && walk.first_reason == Distrust::none;
  // A terminal put in the file's place never becomes q's controlling one.
  int plain = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  if (walk.first_reason != Distrust::none) plain &= ~O_TRUNC;
  for (;;) {
    if (may_create) {
      const int fd = openat(here(walk), name, plain | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) return fd;
      if (errno != EEXIST || (flags & O_EXCL) != 0) {
        stop(walk, errno);
        return -1;
      }
    }
    const int fd = openat(here(walk), name, plain);
    if (fd >= 0) return fd;
    const int error = errno;
    if (splice_link(walk, name, true) != LinkStep::none) return -1;
    if (error == ENOENT && create) {
      if (!may_create) {
        refuse(walk, distrust_text(walk.first_reason));
        return -1;
      }
    } else if (error != ELOOP) {
      stop(walk, error);
      return -1;
    }
    // Removed, or no longer a link, since the look before: again.
    if (!count_resolution(walk)) return -1;
  }
}

// The rule's verdict on the file opened at `fd` at the end of the walk; with `regular_only`,
// one that is not a regular file is refused before the rule is applied to it.
bool judge_opened_file(Walk& walk, int fd, bool regular_only) {
  struct stat info;
  if (fstat(fd, &info) != 0) return stop(walk, errno);
  if (regular_only && !S_ISREG(info.st_mode)) return refuse(walk, message::kNotARegularFile);
  Distrust reason = judge(fd, info, false, walk.euid);
  if (reason == Distrust::none) reason = walk.first_reason;
  if (reason != Distrust::none) return refuse(walk, distrust_text(reason));
  return true;
}

// Opens the file as open_trusted_file does; with `regular_only`, as open_trusted_regular_file.
int open_checked_file(const char* path, int flags, TrustedFolder* folder, bool regular_only,
                      WalkFailure& failure) {
  Walk walk;
  if (!start_walk(walk, path, (flags & O_CREAT) != 0)) return end_failed_open(walk, failure);
  int fd = -1;
  const char* name = nullptr;
  while (fd < 0) {
    name = walk_rest(walk, true);
    if (name != nullptr) fd = open_last_name(walk, name, flags);
    if (walk.failed) return end_failed_open(walk, failure);
  }
  const bool handed_out = judge_opened_file(walk, fd, regular_only) &&
                          (folder == nullptr || hand_out_folder(walk, name, *folder));
  if (!handed_out) {
    close(fd);
    return end_failed_open(walk, failure);
  }
  end_walk(walk);
  return fd;
}

}  // namespace

bool open_trusted_folder(const char* path, bool make_folders, TrustedFolder& folder,
                         WalkFailure& failure) {
  Walk walk;
  if (!start_walk(walk, path, make_folders)) return end_failed_walk(walk, failure);
  const char* name = walk_to_file_folder(walk);
  if (name != nullptr && walk.first_reason != Distrust::none)
    refuse(walk, distrust_text(walk.first_reason));
  if (walk.failed || !hand_out_folder(walk, name, folder)) return end_failed_walk(walk, failure);
  return true;
}

int open_trusted_file(const char* path, int flags, TrustedFolder* folder, WalkFailure& failure) {
  return open_checked_file(path, flags, folder, false, failure);
}

int open_trusted_regular_file(const char* path, int flags, TrustedFolder* folder,
                              WalkFailure& failure) {
  return open_checked_file(path, flags, folder, true, failure);
}
