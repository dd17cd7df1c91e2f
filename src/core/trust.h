// The trust rule: whoever can write a file that q runs commands from, or replace it, chooses what
// q runs as the user who runs it. So the file must be the user's or root's and writable by nobody
// else by any means (write_access.h), and so must every folder from the root down to it, unless
// a folder is sticky (as /tmp is), which keeps others from replacing what they do not own; and
// every symbolic link on the way must be the user's or root's, or its owner chooses the way.
//
// The walk returns its verdict as a value: the caller decides whether a refusal ends the run
// (a history about to be read) or is only reported (a line about to be recorded).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

#include "core/write_access.h"

/// Why a file, a folder or a link on the way to it is not to be trusted; none when it is.
enum class Distrust : unsigned char {
  none,
  folder_owned_by_other,
  folder_writable_by_others,
  file_owned_by_other,
  file_writable_by_others,
  link_owned_by_other,
};

/// The rule for one folder on the way to the file, for effective user `euid`, given its access
/// ACL and what `groups` tells of private groups (write_access.h's writable_by_others).
Distrust judge_folder(const struct stat& folder, const AccessAcl& acl, uid_t euid,
                      PrivateGroups groups);
/// The rule for the file as opened, as judge_folder's for a folder.
Distrust judge_file(const struct stat& file, const AccessAcl& acl, uid_t euid,
                    PrivateGroups groups);
/// The rule for a symbolic link on the way, owned by `owner`, for effective user `euid`.
Distrust judge_link(uid_t owner, uid_t euid);
/// The text that follows "PATH: " in the report of `reason` (not none).
std::string_view distrust_text(Distrust reason);

/// Why a walk gave no file or folder: `refusal` is the text after "PATH: " for a refusal under
/// the rule or a file that is not a regular one; else `error` holds errno's value.
struct WalkFailure {
  std::string_view refusal;
  int error;
};
/// Reports `failure` of the walk of `path`: "PATH: refusal" or "PATH: errno's text".
void report_walk_failure(const char* path, const WalkFailure& failure);
/// Reports as report_walk_failure does, then ends the run with status 1.
[[noreturn]] void fail_walk(const char* path, const WalkFailure& failure);

/// The folder that finally holds a file, reached under the trust rule.
struct TrustedFolder {
  int fd;      ///< the folder, open for reading; it and every folder above it passed the rule
  char* leaf;  ///< the file's name in that folder (no link), a heap block the caller frees
};

/// Walks `path` (links followed) to the folder that holds its file, checking every folder on
/// the descriptor opened for it and every link before it is followed; with `make_folders`, missing
/// folders are made with mode 0700. False with `failure` set on refusal or failure, and nothing
/// left open.
bool open_trusted_folder(const char* path, bool make_folders, TrustedFolder& folder,
                         WalkFailure& failure);
/// Opens the file named by `path` with `flags` (O_CREAT makes missing folders and the file,
/// mode 0600) under the trust rule, checked on the descriptor; -1 with `failure` set on refusal
/// or failure. When `folder` is not null it receives the folder, else the folder is closed.
int open_trusted_file(const char* path, int flags, TrustedFolder* folder, WalkFailure& failure);
/// As open_trusted_file, but a file that is not a regular one is refused ("not a regular file")
/// before the rule is applied to it.
int open_trusted_regular_file(const char* path, int flags, TrustedFolder* folder,
                              WalkFailure& failure);
