// A history file that others can write, or replace, is refused in every mode: whoever can write
// it, or any folder from the root down to it, chooses what the next run runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

const std::string kNames[] = {"q", "qq", "qp", "qqp"};

// The line a refused run writes, or "" for a history that is used.
std::string refusal(const std::string& path, const std::string& reason) {
  return reason.empty() ? "" : path + ": " + reason + "; not used\n";
}

// How q is pointed at the history: `history` as given, from the folder `cwd` (the current one
// when empty), as an unprivileged user or not; `file` is where the test reads the file.
struct Pointing {
  std::string history;
  std::string file;
  std::string cwd;
  bool unprivileged = false;
};

// Runs every name on a history whose content is "ls\n" and checks that it is used, or refused
// with `expected_err` and left as it was.
void check_every_mode(const Sandbox& box, const Pointing& pointing,
                      const std::string& expected_err) {
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    const std::string before = read_file(pointing.file);
    Launch launch = box.launch(name, {}, "\n");
    for (std::string& entry : launch.env)
      if (entry.rfind("history=", 0) == 0) entry = "history=" + pointing.history;
    launch.unprivileged = pointing.unprivileged;
    launch.cwd = pointing.cwd;
    const RunResult result = run_program(launch);
    if (!result.not_run.empty()) GTEST_SKIP() << result.not_run;
    if (expected_err.empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(read_file(pointing.file), before + "ls\n");
      continue;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, expected_err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(pointing.file), before);
    EXPECT_EQ(box.shell_starts(), Starts{});
  }
}

std::string octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// The file's own mode and its folder's, for a history of the user who runs q.
TEST(HistoryTrust, ModesOfTheFileAndItsFolder) {
  struct Case {
    mode_t file_mode;
    mode_t folder_mode;
    std::string reason;
  };
  const std::string folder_reason = "in a folder that other users can write";
  const Case cases[] = {
      {0600, 0700, ""},
      {0620, 0700, ""},  // allowed where the file's group is the user's own (else refused)
      {0640, 0755, ""},
      {0602, 0700, "writable by other users"},
      {0666, 0700, "writable by other users"},
      {0600, 0777, folder_reason},
      {0600, 0773, folder_reason},
      {0600, 01777, ""},  // the sticky bit keeps others from replacing the file
      {0620, 01777, ""},
      {0666, 0777, "writable by other users"},  // the file's mode comes first
      {0602, 01777, "writable by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("file " + octal(c.file_mode) + ", folder " + octal(c.folder_mode));
    Sandbox box;
    const std::string folder = box.dir.file("folder");
    const std::string path = folder + "/history";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    write_file(path, "ls\n");
    ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    std::string reason = c.reason;
    struct stat file;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    if (reason.empty() && (c.file_mode & S_IWGRP) != 0 &&
        !group_is_private_to(file.st_gid, geteuid()))
      reason = "writable by other users";
    check_every_mode(box, {path, path, ""}, refusal(path, reason));
    // A path without a folder lies in the current one.
    SCOPED_TRACE("relative");
    check_every_mode(box, {"history", path, folder}, refusal("history", reason));
  }
}

// Each folder on the way counts: the one that holds the path as given, and the one that holds
// the file that its symbolic links lead to.
TEST(HistoryTrust, BothFoldersOfASymbolicLink) {
  const std::string folder_reason = "in a folder that other users can write";
  struct Case {
    std::string label;
    mode_t link_folder_mode;
    mode_t file_folder_mode;
    mode_t file_mode;
    bool chained;  // a link to a link in the safe folder
    std::string reason;
  };
  const Case cases[] = {
      {"both private", 0700, 0700, 0600, false, ""},
      {"the file's folder open", 0700, 0777, 0600, false, folder_reason},
      {"the link's folder open", 0777, 0700, 0600, false, folder_reason},
      {"the link's folder sticky", 01777, 0700, 0600, false, ""},
      {"a file others can write", 0700, 0700, 0666, false, "writable by other users"},
      {"through two links", 0700, 0777, 0600, true, folder_reason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    const std::string links = box.dir.file("links");
    const std::string files = box.dir.file("files");
    const std::string target = files + "/history";
    const std::string link = links + "/history";
    ASSERT_EQ(mkdir(links.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(files.c_str(), 0700), 0);
    write_file(target, "ls\n");
    ASSERT_EQ(chmod(target.c_str(), c.file_mode), 0);
    if (c.chained) {
      ASSERT_EQ(symlink(target.c_str(), box.dir.file("middle").c_str()), 0);
      ASSERT_EQ(symlink(box.dir.file("middle").c_str(), link.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
    ASSERT_EQ(chmod(links.c_str(), c.link_folder_mode), 0);
    ASSERT_EQ(chmod(files.c_str(), c.file_folder_mode), 0);
    check_every_mode(box, {link, target, ""}, refusal(link, c.reason));
  }
}

// Owners: the user who runs q (an unprivileged one), root, or another user; with every file and
// folder mode. Handing files to other users takes root.
TEST(HistoryTrust, OwnersFileModesAndFolderModes) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the history to other users needs root";
  const std::string base = folder_every_user_reaches();
  if (base.empty()) GTEST_SKIP() << "no folder every user can pass through for the history";
  // The user that Launch::unprivileged runs as, in its group, and a user that no account is.
  const uid_t unprivileged = unprivileged_user().uid;
  const gid_t unprivileged_group = unprivileged_user().gid;
  const uid_t other_user = unused_user_id();
  const std::string folder_reason = "in a folder that other users can write";
  const std::string denied = strerror(EACCES);
  const std::string writable = "writable by other users";
  const std::string owned = "owned by another user";
  // A mode that lets the unprivileged user neither read nor write stops the open itself.
  static constexpr mode_t file_modes[] = {0600, 0620, 0660, 0602, 0666};
  struct Owner {
    std::string label;
    uid_t uid;
    std::string reasons[std::size(file_modes)];  // in a private folder
  };
  const Owner owners[] = {
      {"self", unprivileged, {"", "", "", writable, writable}},
      {"root", 0, {denied, denied, "", denied, writable}},
      {"another user", other_user, {denied, denied, owned, denied, owned}},
  };
  for (const Owner& owner : owners) {
    for (size_t m = 0; m < std::size(file_modes); ++m) {
      for (const mode_t folder_mode : {0700, 0777, 01777}) {
        SCOPED_TRACE(owner.label + ", file " + octal(file_modes[m]) + ", folder " +
                     octal(folder_mode));
        Sandbox box(base);
        ASSERT_EQ(chmod(box.dir.path.c_str(), 0755), 0);
        write_file(box.shell_log, "");
        ASSERT_EQ(chmod(box.shell_log.c_str(), 0666), 0);  // the fake shell runs as that user too
        const std::string folder = box.dir.file("folder");
        const std::string path = folder + "/history";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        write_file(path, "ls\n");
        // Group write lets the unprivileged user open the file when the group is its own; a
        // group it is not in leaves it the permissions of others.
        const gid_t group =
            (file_modes[m] & S_IWGRP) != 0 ? unprivileged_group : static_cast<gid_t>(other_user);
        ASSERT_EQ(chown(path.c_str(), owner.uid, group), 0);
        ASSERT_EQ(chmod(path.c_str(), file_modes[m]), 0);
        ASSERT_EQ(chown(folder.c_str(), unprivileged, unprivileged_group), 0);
        ASSERT_EQ(chmod(folder.c_str(), folder_mode), 0);
        std::string reason = owner.reasons[m];
        // Group write is the group's members' too unless the group is the user's alone.
        if (reason.empty() && (file_modes[m] & S_IWGRP) != 0 &&
            !group_is_private_to(unprivileged_group, unprivileged))
          reason = writable;
        if (reason.empty() && folder_mode == 0777) reason = folder_reason;
        const std::string err =
            reason == denied ? path + ": " + denied + "\n" : refusal(path, reason);
        check_every_mode(box, {path, path, "", true}, err);
        if (IsSkipped()) return;
      }
    }
  }
}

// Every folder from the root down counts, not only the one that holds the file: others who can
// write a folder higher up can rename the user's folder away and put one of theirs in its place.
// Sandbox: g/p/history, g/o beside p, and links/history leading to g/p/history.
TEST(HistoryTrust, EveryFolderFromTheRootDown) {
  const std::string folder_reason = "in a folder that other users can write";
  struct Case {
    std::string label;
    mode_t grandparent_mode;  // of g
    mode_t beside_mode;       // of g/o
    std::string history;      // from the sandbox, or from `cwd` where that is set
    std::string cwd;
    std::string reason;
  };
  const Case cases[] = {
      {"a private grandparent", 0700, 0700, "g/p/history", "", ""},
      {"a grandparent others can write", 0777, 0700, "g/p/history", "", folder_reason},
      {"a grandparent only others can write", 0757, 0700, "g/p/history", "", folder_reason},
      // Allowed where the folder's group is the user's own (else refused).
      {"a grandparent its group can write", 0775, 0700, "g/p/history", "", ""},
      {"a sticky grandparent", 01777, 0700, "g/p/history", "", ""},
      {"relative: the current folder's parent", 0777, 0700, "history", "g/p", folder_reason},
      {"relative: up and down again", 0777, 0700, "../p/history", "g/o", folder_reason},
      {"relative, all private", 0700, 0700, "../p/history", "g/o", ""},
      {"through a folder others can write and back", 0700, 0777, "g/o/../p/history", "",
       folder_reason},
      {"through a private folder and back", 0700, 0700, "g/o/../p/history", "", ""},
      {"a link to a file whose grandparent others can write", 0777, 0700, "links/history", "",
       folder_reason},
      {"a link to a file whose grandparent is sticky", 01777, 0700, "links/history", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    for (const char* folder : {"g", "g/p", "g/o", "links"})
      ASSERT_EQ(mkdir(box.dir.file(folder).c_str(), 0700), 0);
    const std::string file = box.dir.file("g/p/history");
    write_file(file, "ls\n");
    ASSERT_EQ(symlink("../g/p/history", box.dir.file("links/history").c_str()), 0);
    ASSERT_EQ(chmod(box.dir.file("g").c_str(), c.grandparent_mode), 0);
    ASSERT_EQ(chmod(box.dir.file("g/o").c_str(), c.beside_mode), 0);
    const std::string history = c.cwd.empty() ? box.dir.file(c.history) : c.history;
    const std::string cwd = c.cwd.empty() ? "" : box.dir.file(c.cwd);
    std::string reason = c.reason;
    struct stat grandparent;
    ASSERT_EQ(stat(box.dir.file("g").c_str(), &grandparent), 0);
    if (reason.empty() && (c.grandparent_mode & 01020) == 020 &&
        !group_is_private_to(grandparent.st_gid, geteuid()))
      reason = folder_reason;
    check_every_mode(box, {history, file, cwd}, refusal(history, reason));
  }
}

// A folder owned by another user is theirs to change, however closed to others: they can swap
// the history's entry for a link to a file of their own. Root's folders are trusted. As root and
// as an unprivileged user; sandbox: g/p/history, and links/history leading to it.
TEST(HistoryTrust, AFolderOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const std::string base = folder_every_user_reaches();
  if (base.empty()) GTEST_SKIP() << "no folder every user can pass through for the history";
  const std::string owned_reason = "in a folder owned by another user";
  const uid_t other_user = unused_user_id();
  struct Case {
    std::string label;
    std::string given_away;  // the folder that `owner` gets, mode 0755; "" for none
    uid_t owner;
    std::string history;
    std::string reason;
  };
  const Case cases[] = {
      {"all the user's", "", 0, "g/p/history", ""},
      {"the parent", "g/p", other_user, "g/p/history", owned_reason},
      {"the grandparent", "g", other_user, "g/p/history", owned_reason},
      {"the folder of the link", "links", other_user, "links/history", owned_reason},
      {"the folder the link leads to", "g/p", other_user, "links/history", owned_reason},
      {"root's grandparent", "g", 0, "g/p/history", ""},
  };
  for (const bool unprivileged : {false, true}) {
    const uid_t user = unprivileged ? unprivileged_user().uid : 0;
    const gid_t group = unprivileged ? unprivileged_user().gid : 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(unprivileged ? "unprivileged: " : "root: ") + c.label);
      Sandbox box(base);
      ASSERT_EQ(chmod(box.dir.path.c_str(), 0755), 0);
      write_file(box.shell_log, "");
      ASSERT_EQ(chmod(box.shell_log.c_str(), 0666), 0);  // the fake shell runs as that user too
      for (const char* folder : {"g", "g/p", "links"}) {
        const std::string path = box.dir.file(folder);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(chown(path.c_str(), user, group), 0);
      }
      const std::string file = box.dir.file("g/p/history");
      write_file(file, "ls\n");
      ASSERT_EQ(chown(file.c_str(), user, group), 0);
      ASSERT_EQ(symlink("../g/p/history", box.dir.file("links/history").c_str()), 0);
      if (!c.given_away.empty()) {
        const std::string folder = box.dir.file(c.given_away);
        ASSERT_EQ(chown(folder.c_str(), c.owner, static_cast<gid_t>(c.owner)), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
      }
      const std::string history = box.dir.file(c.history);
      check_every_mode(box, {history, file, "", unprivileged}, refusal(history, c.reason));
      if (IsSkipped()) return;
    }
  }
}

// Runs setfacl with `arguments`; false where it is missing or the file system takes no ACLs.
bool set_acl(const std::string& arguments) {
  return system(("setfacl " + arguments + " 2>/dev/null").c_str()) == 0;
}

// An ACL entry gives write that the mode does not show as others' (its group bits become the
// mask): on the file, or on a folder on the way, for another user or a group that is not the
// user's alone, it is refused as the mode's bits would be; masked off, it gives nothing.
TEST(HistoryTrust, AclEntriesThatLetOthersWrite) {
  const std::string other = std::to_string(unused_user_id());  // no account: a group of nobody
  const std::string writable = "writable by other users";
  const std::string folder_reason = "in a folder that other users can write";
  struct Case {
    std::string label;
    std::string on_file;    // setfacl -m's entries, or ""
    std::string on_folder;  // the same for the folder that holds it
    std::string reason;
  };
  const Case cases[] = {
      {"another user may write the file", "u:" + other + ":rw", "", writable},
      {"another user may read it", "u:" + other + ":r", "", ""},
      {"another user's write masked off", "u:" + other + ":rw,m:r", "", ""},
      {"a group may write the file", "g:" + other + ":rw", "", writable},
      {"another user may write the folder", "", "u:" + other + ":rwx", folder_reason},
      {"a group may write the folder", "", "g:" + other + ":rwx", folder_reason},
      {"another user may pass through the folder", "", "u:" + other + ":rx", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    const std::string path = box.history_in_folder("ls\n", 0600);
    const std::string folder = box.dir.file("folder");
    const bool set =
        (c.on_file.empty() || set_acl("-m " + c.on_file + " " + shell_quote(path))) &&
        (c.on_folder.empty() || set_acl("-m " + c.on_folder + " " + shell_quote(folder)));
    if (!set) GTEST_SKIP() << "setfacl is missing, or " << box.dir.path << " takes no ACLs";
    check_every_mode(box, {path, path, ""}, refusal(path, c.reason));
  }
}

// A symbolic link that another user owns is never followed, wherever it leads: in a sticky
// folder such as /tmp, anyone can put one where a history is yet to be made. q refuses it in
// every mode, and q-history record writes nothing through it. The user's and root's are followed.
TEST(HistoryTrust, ALinkOfAnotherUserIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const std::string reason = "through a link owned by another user";
  struct Case {
    std::string label;
    std::string link;  // from the sandbox
    uid_t owner;
    std::string reason;
  };
  const Case cases[] = {
      {"the history itself", "sticky/history", unused_user_id(), reason},
      {"a folder on the way", "sticky/folder/history", unused_user_id(), reason},
      {"root's link", "sticky/history", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    for (const char* folder : {"sticky", "private"})
      ASSERT_EQ(mkdir(box.dir.file(folder).c_str(), 0700), 0);
    ASSERT_EQ(chmod(box.dir.file("sticky").c_str(), 01777), 0);
    const std::string target = box.dir.file("private/history");
    write_file(target, "ls\n");
    const bool whole = c.link.ends_with("sticky/history");
    const std::string link = box.dir.file(whole ? "sticky/history" : "sticky/folder");
    ASSERT_EQ(symlink(whole ? target.c_str() : box.dir.file("private").c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
    const std::string history = box.dir.file(c.link);
    check_every_mode(box, {history, target, ""}, refusal(history, c.reason));
    Launch launch = box.launch("q-history", {"record"}, "echo typed\n");
    launch.program = history_tool_under_test();
    for (std::string& entry : launch.env)
      if (entry.rfind("history=", 0) == 0) entry = "history=" + history;
    const RunResult recorded = run_program(launch);
    EXPECT_EQ(recorded.status, c.reason.empty() ? 0 : 1);
    EXPECT_EQ(recorded.err, refusal(history, c.reason));
    EXPECT_EQ(read_file(target).ends_with("\necho typed\n"), c.reason.empty());
  }
}

// The folders are checked on the descriptors the file is opened from, not looked up again by
// name: a link swapped between a private history and one planted in a folder that others can
// write, as fast as it goes while q runs, never makes q print the planted line.
TEST(HistoryTrust, ALinkSwappedWhileQRunsNeverLeadsToAPlantedFile) {
  const int runs = under_valgrind()                                ? 50
                   : sanitized_build() || !test_launcher().empty() ? 300
                                                                   : 1000;
  Sandbox box;
  for (const char* folder : {"private", "open", "links"})
    ASSERT_EQ(mkdir(box.dir.file(folder).c_str(), 0700), 0);
  ASSERT_EQ(chmod(box.dir.file("open").c_str(), 0777), 0);
  const std::string planted = box.dir.file("open/history");
  write_file(box.dir.file("private/history"), "echo private\n");
  write_file(planted, "echo PLANTED\n");
  const std::string link = box.dir.file("links/history");
  const std::string next = box.dir.file("links/next");
  ASSERT_EQ(symlink("../private/history", link.c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (bool to_planted = true; !stop; to_planted = !to_planted) {
      (void)!symlink(to_planted ? "../open/history" : "../private/history", next.c_str());
      (void)!rename(next.c_str(), link.c_str());
    }
  });
  int used = 0;
  int refused = 0;
  for (int run = 0; run < runs && !HasFailure(); ++run) {
    Launch launch = box.launch("qp");
    for (std::string& entry : launch.env)
      if (entry.rfind("history=", 0) == 0) entry = "history=" + link;
    const RunResult result = run_program(launch);
    EXPECT_NE(result.out, "echo PLANTED\n") << "run " << run;
    if (result.status == 0) {
      EXPECT_EQ(result.out, "echo private\n");
      ++used;
    } else {
      EXPECT_EQ(result.err, refusal(link, "in a folder that other users can write"));
      ++refused;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(read_file(planted), "echo PLANTED\n");
  // Both ways were taken, or the race was not run.
  EXPECT_GT(used, 0);
  EXPECT_GT(refused, 0);
  RecordProperty("runs_that_used_the_private_history", used);
  RecordProperty("runs_refused", refused);
}

}  // namespace
