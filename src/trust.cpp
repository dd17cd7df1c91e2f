// The trust rule over files and folders, and opening a file under it.
#include "trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "messages.h"

Distrust judge_folder(const struct stat& folder, uid_t euid) {
  if (folder.st_uid != euid && folder.st_uid != 0) return Distrust::folder_owned_by_other;
  if ((folder.st_mode & S_IWOTH) != 0 && (folder.st_mode & S_ISVTX) == 0)
    return Distrust::folder_writable_by_others;
  return Distrust::none;
}

Distrust judge_file(const struct stat& file, uid_t euid) {
  if (file.st_uid != euid && file.st_uid != 0) return Distrust::file_owned_by_other;
  if ((file.st_mode & S_IWOTH) != 0) return Distrust::file_writable_by_others;
  return Distrust::none;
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
    case Distrust::none:
      break;
  }
  return {};
}

// A first version that checks the folder by path; the walk from the root replaces it.
TrustedFolder open_trusted_folder(const char* path, bool make_folders) {
  const char* slash = strrchr(path, '/');
  const size_t folder_size = slash == nullptr ? 0 : (slash == path ? 1 : size_t(slash - path));
  char* folder = static_cast<char*>(alloc_or_die(folder_size + 2));
  if (folder_size == 0) {
    strcpy(folder, ".");
  } else {
    memcpy(folder, path, folder_size);
    folder[folder_size] = '\0';
  }
  if (make_folders) {
    for (char* at = folder + 1; *at != '\0'; ++at) {
      if (*at != '/') continue;
      *at = '\0';
      if (mkdir(folder, 0700) != 0 && errno != EEXIST) fail_with_errno(path);
      *at = '/';
    }
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) fail_with_errno(path);
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail_with_errno(path);
  free(folder);
  struct stat info;
  if (fstat(fd, &info) != 0) fail_with_errno(path);
  const Distrust reason = judge_folder(info, geteuid());
  if (reason != Distrust::none) fail(path, distrust_text(reason));
  const char* leaf = slash == nullptr ? path : slash + 1;
  char* leaf_copy = static_cast<char*>(alloc_or_die(strlen(leaf) + 1));
  strcpy(leaf_copy, leaf);
  return {fd, leaf_copy};
}

int open_trusted_file(const char* path, int flags, TrustedFolder* folder) {
  TrustedFolder found = open_trusted_folder(path, (flags & O_CREAT) != 0);
  const int fd = openat(found.fd, found.leaf, flags | O_CLOEXEC, 0600);
  if (fd < 0) fail_with_errno(path);
  struct stat info;
  if (fstat(fd, &info) != 0) fail_with_errno(path);
  const Distrust reason = judge_file(info, geteuid());
  if (reason != Distrust::none) fail(path, distrust_text(reason));
  if (folder != nullptr) {
    *folder = found;
  } else {
    close(found.fd);
    free(found.leaf);
  }
  return fd;
}
