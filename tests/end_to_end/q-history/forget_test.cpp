// q-history forget as a user runs it: which lines it takes, when it asks and what the answer
// does, what it keeps of the file, what it refuses, and what it never loses.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

// The q-history beside the q under test, else the one built with the tests.
const std::string& forget_binary() {
  static const std::string binary = [] {
    const std::string beside =
        std::filesystem::path(binary_under_test()).parent_path().string() + "/q-history";
    return testing_another_binary() && access(beside.c_str(), X_OK) == 0
               ? beside
               : std::string(Q_HISTORY_BINARY);
  }();
  return binary;
}

Launch forget_launch(const std::string& history, const Args& args) {
  Launch launch;
  launch.program = forget_binary();
  launch.argv = {"q-history", "forget"};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.env = {"history=" + history, "PATH=/usr/bin:/bin"};
  return launch;
}

RunResult forget(const std::string& history, const Args& args) {
  return run_program(forget_launch(history, args));
}

// The names in `folder` other than those given: what a run left behind.
std::vector<std::string> other_entries(const std::string& folder,
                                       const std::vector<std::string>& known) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) found.push_back(name);
  }
  return found;
}

TEST(Forget, RemovesEveryLineThatHoldsAllTheWords) {
  struct Case {
    std::string name;
    std::string history;
    Args words;
    std::string left;
  };
  const Case cases[] = {
      {"one word", "ls\nmysql -pSECRET db\necho SECRET\npwd\n", {"SECRET"}, "ls\npwd\n"},
      {"several words, in any order", "a b c\nc a\nb c\na\nb a\n", {"a", "b"}, "c a\nb c\na\n"},
      {"bytes, no case folding", "Secret\nsecret\nSECRET\n", {"secret"}, "Secret\nSECRET\n"},
      {"bytes 0x80-0xFF",
       "\xe9t\xe9\nx\xff\x80y\n\xc3\xa9t\xc3\xa9\n\xff\n",
       {"\xff\x80"},
       "\xe9t\xe9\n\xc3\xa9t\xc3\xa9\n\xff\n"},
      {"Latin-1 and UTF-8 differ", "caf\xe9\ncaf\xc3\xa9\n", {"\xc3\xa9"}, "caf\xe9\n"},
      {"lines that call q", "q secret\nqq secret\nls | q secret\necho x\n", {"secret"}, "echo x\n"},
      {"a word that is a q invocation", "q mysql\nmysql -p\nqq mysql\n", {"q mysql"}, "mysql -p\n"},
      {"a last line without newline, removed", "a\nb secret", {"secret"}, "a\n"},
      {"a last line without newline, kept", "secret\nb", {"secret"}, "b"},
      {"carriage returns and tabs stay", "a\r\n\tsecret\r\nb\t\r\n", {"secret"}, "a\r\nb\t\r\n"},
      {"every line", "secret 1\nsecret 2\n", {"secret"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    write_file(box.history, c.history);
    const RunResult result = forget(box.history, [&] {
      Args args{"--yes"};
      args.insert(args.end(), c.words.begin(), c.words.end());
      return args;
    }());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(visible(read_file(box.history)), visible(c.left));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(other_entries(box.dir.path, {"history"}), std::vector<std::string>{});
  }
}

TEST(Forget, ShowsTheLinesOldestFirstWithTheirNumbersAndCount) {
  Sandbox box;
  write_file(box.history, "ls\necho \x1b[2Jsecret\\\npwd\nq secret \xc3\xa9\xe9\n");
  const RunResult result = forget(box.history, {"--list", "secret"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  // Into a file as on a terminal, the lines are shown in their visible form; only a terminal
  // gets the notice.
  EXPECT_EQ(visible(result.err), visible("     2  echo ^[[2Jsecret\\\n"
                                         "     4  q secret \xc3\xa9\xe9\n"
                                         "2 lines hold every word\n"));
}

TEST(Forget, ANumberWiderThanSixColumnsTakesTheRoomItNeeds) {
  Sandbox box;
  std::string content;
  for (int number = 1; number <= 1000001; ++number)
    content += number == 999999 || number == 1000001 ? "secret\n" : "x\n";
  write_file(box.history, content);
  const RunResult result = forget(box.history, {"--list", "secret"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "999999  secret\n1000001  secret\n2 lines hold every word\n");
}

TEST(Forget, ListOnlyPrintsAndNoMatchRemovesNothing) {
  const std::string content = "ls\nsecret\n";
  struct Case {
    Args args;
    int status;
    std::string err_end;
  };
  const Case cases[] = {
      {{"--list", "secret"}, 0, "1 line holds every word\n"},
      {{"--list", "nowhere"}, 1, "no line holds every word; nothing removed\n"},
      {{"--yes", "nowhere"}, 1, "no line holds every word; nothing removed\n"},
      {{"--yes", "secret", "ls"}, 1, "no line holds every word; nothing removed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox box;
    write_file(box.history, content);
    struct stat before;
    ASSERT_EQ(stat(box.history.c_str(), &before), 0);
    const RunResult result = forget(box.history, c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.err.ends_with(c.err_end)) << result.err;
    EXPECT_EQ(read_file(box.history), content);
    struct stat after;
    ASSERT_EQ(stat(box.history.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

TEST(Forget, WithoutATerminalRemovesNothingUnlessTold) {
  Sandbox box;
  write_file(box.history, "ls\nsecret\n");
  const std::string input = box.dir.file("input");
  write_file(input, "y\n");
  Launch launch = forget_launch(box.history, {"secret"});
  launch.stdin_path = input;  // a yes that does not come from a terminal is not an answer
  const RunResult result = run_program(launch);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.ends_with(
      "1 line holds every word\n"
      "nothing removed: standard input is not a terminal (--yes removes them)\n"))
      << result.err;
  EXPECT_EQ(read_file(box.history), "ls\nsecret\n");
}

TEST(Forget, UsageErrors) {
  Sandbox box;
  write_file(box.history, "secret\n");
  const Args cases[] = {
      {}, {"--yes"}, {""}, {"--yes", "--list", "secret"}, {"--force", "x"}, {"--secrets", "x"}};
  for (const Args& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult result = forget(box.history, args);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(
        result.err.ends_with("usage: q-history forget [--yes | --list] [--secrets | WORD...]\n"))
        << result.err;
    EXPECT_EQ(read_file(box.history), "secret\n");
  }
}

// Keys typed on the terminal once the screen shows `await` (after what earlier steps awaited).
struct Step {
  std::string await;
  std::string keys;
};

// A run with standard input and standard error on a pseudo-terminal, the steps typed in turn;
// `signal_at_end` is sent once every step is typed, when not 0.
struct TerminalRun {
  int status = -1;  ///< exit status, or 128 + the signal that ended the run
  std::string screen;
  bool echoes_after = false;  ///< the terminal echoes typed keys once the run has ended
};

TerminalRun run_on_terminal(const std::string& history, const Args& args,
                            const std::vector<Step>& steps, int signal_at_end = 0) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string slave_name = ptsname(master);
  // Held open here too, to read the terminal's settings after the run.
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  const pid_t pid = start_program(forget_launch(history, args), [&] {
    setsid();
    const int terminal = open(slave_name.c_str(), O_RDWR);
    const int null = open("/dev/null", O_WRONLY);
    if (terminal < 0 || null < 0) _exit(126);
    dup2(terminal, 0);
    dup2(null, 1);
    dup2(terminal, 2);
    close(master);
    close(slave);
    const rlimit no_core{0, 0};  // Ctrl-\ dumps no core
    setrlimit(RLIMIT_CORE, &no_core);
  });
  size_t step = 0;
  size_t seen_to = 0;
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    pollfd watch{master, POLLIN, 0};
    while (poll(&watch, 1, ended ? 0 : 20) > 0) {
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      run.screen.append(buffer, static_cast<size_t>(got));
    }
    if (ended || step == steps.size()) continue;
    const size_t at = run.screen.find(steps[step].await, seen_to);
    if (at == std::string::npos) continue;
    seen_to = at + steps[step].await.size();
    const std::string& keys = steps[step].keys;
    EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    if (++step == steps.size() && signal_at_end != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(pid, signal_at_end);
    }
  }
  if (!ended) {
    ADD_FAILURE() << "still running; the screen:\n" << run.screen;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  termios after{};
  run.echoes_after = tcgetattr(slave, &after) == 0 && (after.c_lflag & ECHO) != 0;
  close(slave);
  close(master);
  return run;
}

// The answer `answer` typed once the question shows; an empty one ends the input instead.
TerminalRun run_on_terminal(const std::string& history, const Args& args,
                            const std::string& answer) {
  return run_on_terminal(history, args, {{"[y/N] ", answer.empty() ? "\x04" : answer}});
}

// How often `word` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    ++count;
  return count;
}

TEST(Forget, AsksOnATerminalAndOnlyAYesRemoves) {
  struct Case {
    std::string answer;
    bool removes;
  };
  const Case cases[] = {
      {"y\n", true}, {"yes\n", true}, {"n\n", false},          {"\n", false},
      {"", false},   {"Y\n", false},  {"yes please\n", false}, {"no\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.answer));
    Sandbox box;
    write_file(box.history, "ls\necho secret\npwd\n");
    const TerminalRun run = run_on_terminal(box.history, {"secret"}, c.answer);
    EXPECT_NE(run.screen.find("echo secret"), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("Remove them from the history? [y/N] "), std::string::npos);
    EXPECT_EQ(run.status, c.removes ? 0 : 1) << run.screen;
    EXPECT_EQ(read_file(box.history), c.removes ? "ls\npwd\n" : "ls\necho secret\npwd\n");
    EXPECT_NE(run.screen.find(c.removes ? "1 line removed" : "nothing removed"), std::string::npos)
        << run.screen;
  }
}

// Without words on the command line, forget asks for them on the terminal and reads them
// unseen: the screen shows the secret only in the lines it lists, and the terminal echoes again
// afterwards.
TEST(Forget, WithoutWordsOnATerminalAsksForThemUnseen) {
  const std::string history = "ls\nmysql -uroot -pS3cret db\npwd\necho S3cret\n";
  const std::string prompt = "Words to forget (not shown): ";
  struct Case {
    std::string label;
    Args args;
    std::vector<Step> steps;
    int status;
    std::string left;
    size_t shown;  // lines that show the secret
    std::string err_holds;
  };
  const Case cases[] = {
      {"a word, then yes",
       {},
       {{prompt, "S3cret\n"}, {"[y/N] ", "y\n"}},
       0,
       "ls\npwd\n",
       2,
       "2 lines removed"},
      {"two words, then no",
       {},
       {{prompt, "mysql \tS3cret\n"}, {"[y/N] ", "n\n"}},
       1,
       history,
       1,
       "nothing removed"},
      {"two words, then yes",
       {},
       {{prompt, "mysql S3cret\n"}, {"[y/N] ", "y\n"}},
       0,
       "ls\npwd\necho S3cret\n",
       1,
       "1 line removed"},
      {"--yes", {"--yes"}, {{prompt, "S3cret\n"}}, 0, "ls\npwd\n", 2, "2 lines removed"},
      {"--list", {"--list"}, {{prompt, "S3cret\n"}}, 0, history, 2, "2 lines hold every word"},
      {"Ctrl-Z first",
       {},
       {{prompt, "\x1a"}, {prompt, "S3cret\n"}, {"[y/N] ", "n\n"}},
       1,
       history,
       2,
       "nothing removed"},
      {"the end of the input", {}, {{prompt, "\x04"}}, 1, history, 0, "nothing removed"},
      {"no word typed", {}, {{prompt, " \t\n"}}, 2, history, 0, "no words given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // qemu-user stops itself for a Ctrl-Z that the kernel would not obey (in a process group
    // that no shell controls, as here), and nothing continues it.
    if (c.label == "Ctrl-Z first" && !test_launcher().empty()) continue;
    Sandbox box;
    write_file(box.history, history);
    const TerminalRun run = run_on_terminal(box.history, c.args, c.steps);
    EXPECT_EQ(run.status, c.status) << run.screen;
    EXPECT_EQ(read_file(box.history), c.left);
    EXPECT_EQ(occurrences(run.screen, "S3cret"), c.shown) << run.screen;
    EXPECT_NE(run.screen.find(c.err_holds), std::string::npos) << run.screen;
    EXPECT_TRUE(run.echoes_after);
  }
}

// A signal while forget waits for the words, typed (Ctrl-C, Ctrl-\\) or sent, ends it with the
// terminal's echo back on and the file as it was.
TEST(Forget, TheTerminalEchoesAgainWhenASignalEndsTheQuestion) {
  const std::string prompt = "Words to forget (not shown): ";
  struct Case {
    std::string keys;
    int sent;
    int ended_by;
  };
  const Case cases[] = {
      {"\x03", 0, SIGINT}, {"\x1c", 0, SIGQUIT}, {"S3c", SIGTERM, SIGTERM}, {"", SIGHUP, SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.ended_by));
    Sandbox box;
    write_file(box.history, "ls\necho S3cret\n");
    const TerminalRun run = run_on_terminal(box.history, {}, {{prompt, c.keys}}, c.sent);
    EXPECT_EQ(run.status, 128 + c.ended_by) << run.screen;
    EXPECT_TRUE(run.echoes_after);
    EXPECT_EQ(read_file(box.history), "ls\necho S3cret\n");
    EXPECT_EQ(occurrences(run.screen, "S3c"), 0u) << run.screen;
  }
}

TEST(Forget, YesAndListDoNotAskOnATerminal) {
  Sandbox box;
  write_file(box.history, "ls\necho secret\n");
  TerminalRun run = run_on_terminal(box.history, {"--list", "secret"}, "y\n");
  EXPECT_EQ(run.screen.find("[y/N]"), std::string::npos);
  EXPECT_EQ(read_file(box.history), "ls\necho secret\n");
  run = run_on_terminal(box.history, {"--yes", "secret"}, "n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen.find("[y/N]"), std::string::npos);
  EXPECT_EQ(read_file(box.history), "ls\n");
}

TEST(Forget, ListsNoByteATerminalWouldActOnAndSaysSo) {
  Sandbox box;
  write_file(box.history,
             "ls\necho secret \x1b[2K\rls\x1b[8m\x01\x7f\nsecret \x9b"
             "2J \xc2\x9b \xe2\x80\xae\xd8\x9c\xe2\x81\xa6\nsecret\t\xe2\x9c\x93\n");
  const TerminalRun run = run_on_terminal(box.history, {"--list", "secret"}, "");
  EXPECT_EQ(run.status, 0) << visible(run.screen);
  std::string screen;  // the terminal turns each newline into CR LF
  for (size_t at = 0; at < run.screen.size(); ++at)
    if (run.screen.compare(at, 2, "\r\n") != 0) screen += run.screen[at];
  EXPECT_EQ(visible(screen),
            visible("     2  echo secret ^[[2K^Mls^[[8m^A^?\n"
                    "     3  secret \\x9B2J \\xC2\\x9B \\xE2\\x80\\xAE\\xD8\\x9C\\xE2\\x81\\xA6\n"
                    "     4  secret\t\xe2\x9c\x93\n"
                    "control characters are shown as ^X and \\xNN\n"
                    "3 lines hold every word\n"));
}

TEST(Forget, KeepsTheFilesModeAndOwner) {
  const mode_t modes[] = {0600, 0640, 0660, 0400, 0604};
  for (const mode_t mode : modes) {
    SCOPED_TRACE(mode);
    Sandbox box;
    write_file(box.history, "ls\nsecret\n");
    ASSERT_EQ(chmod(box.history.c_str(), mode), 0);
    // As root: a group that is neither root's nor the user's shows that the owner is set.
    const gid_t group = geteuid() == 0 ? static_cast<gid_t>(unused_user_id()) : getegid();
    ASSERT_EQ(chown(box.history.c_str(), geteuid(), group), 0);
    struct stat before;
    ASSERT_EQ(stat(box.history.c_str(), &before), 0);
    const RunResult result = forget(box.history, {"--yes", "secret"});
    // Group write in a group that is not the user's alone is refused, and the file left as it was.
    if ((mode & S_IWGRP) != 0 && !group_is_private_to(group, geteuid())) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, box.history + ": writable by other users; not used\n");
      EXPECT_EQ(read_file(box.history), "ls\nsecret\n");
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(box.history), "ls\n");
    struct stat after;
    ASSERT_EQ(stat(box.history.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took its place
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
}

TEST(Forget, RootsFileAsAnotherUserIsLeftWhole) {
  // The trust rule lets a user use root's file; forget cannot give its copy root as owner, so
  // it leaves the file as it was.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file that root owns";
  Sandbox box(folder_every_user_reaches());
  const UnprivilegedUser& user = unprivileged_user();
  ASSERT_EQ(chown(box.dir.path.c_str(), user.uid, user.gid), 0);
  write_file(box.history, "ls\nsecret\n");
  ASSERT_EQ(chmod(box.history.c_str(), 0644), 0);
  Launch launch = forget_launch(box.history, {"--yes", "secret"});
  launch.unprivileged = true;
  const RunResult result = run_program(launch);
  if (!result.not_run.empty()) GTEST_SKIP() << result.not_run;
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.ends_with(box.history + ": " + strerror(EPERM) + ": nothing removed\n"))
      << result.err;
  EXPECT_EQ(read_file(box.history), "ls\nsecret\n");
  EXPECT_EQ(other_entries(box.dir.path, {"history"}), std::vector<std::string>{});
}

TEST(Forget, ARefusedFileIsLeftUntouched) {
  struct Case {
    std::string name;
    mode_t file_mode;
    mode_t folder_mode;
    std::string reason;
  };
  const Case cases[] = {
      {"writable by others", 0666, 0700, "writable by other users; not used"},
      {"in a folder others can write", 0600, 0777,
       "in a folder that other users can write; not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const std::string history = box.history_in_folder("ls\nsecret\n", c.file_mode);
    const std::string folder = box.dir.file("folder");
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    const RunResult result = forget(history, {"--yes", "secret"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, history + ": " + c.reason + "\n");
    EXPECT_EQ(read_file(history), "ls\nsecret\n");
    EXPECT_EQ(other_entries(folder, {"history"}), std::vector<std::string>{});
  }
}

TEST(Forget, AFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  Sandbox box;
  write_file(box.history, "ls\nsecret\n");
  ASSERT_EQ(chown(box.history.c_str(), unused_user_id(), unused_user_id()), 0);
  const RunResult result = forget(box.history, {"--yes", "secret"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, box.history + ": owned by another user; not used\n");
  EXPECT_EQ(read_file(box.history), "ls\nsecret\n");
}

TEST(Forget, LinksAreNotBrokenNorLeftHoldingTheLines) {
  Sandbox box;
  write_file(box.history, "ls\nsecret\n");
  // A second hard link would keep the lines after the rename: refused.
  const std::string second = box.dir.file("second");
  ASSERT_EQ(link(box.history.c_str(), second.c_str()), 0);
  RunResult result = forget(box.history, {"--yes", "secret"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            box.history + ": has other hard links, which would keep the lines; nothing removed\n");
  EXPECT_EQ(read_file(box.history), "ls\nsecret\n");
  ASSERT_EQ(unlink(second.c_str()), 0);
  // Through a symbolic link the link stays one: the file it names is rewritten, or nothing is.
  const std::string link_path = box.dir.file("link");
  ASSERT_EQ(symlink("history", link_path.c_str()), 0);
  result = forget(link_path, {"--yes", "secret"});
  struct stat link_info;
  ASSERT_EQ(lstat(link_path.c_str(), &link_info), 0);
  EXPECT_TRUE(S_ISLNK(link_info.st_mode));
  EXPECT_EQ(read_file(box.history), result.status == 0 ? "ls\n" : "ls\nsecret\n") << result.err;
  EXPECT_EQ(other_entries(box.dir.path, {"history", "link"}), std::vector<std::string>{});
}

TEST(Forget, AFailedWriteLeavesTheFileAndNoTemporaryFile) {
  Sandbox box;
  const std::string content = "secret\n" + std::string(200000, 'x') + "\n";
  write_file(box.history, content);
  Launch launch = forget_launch(box.history, {"--yes", "secret"});
  launch.file_size_limit = 100000;
  const RunResult result = run_program(launch);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.ends_with(box.history + ": " + strerror(EFBIG) + ": nothing removed\n"))
      << result.err;
  EXPECT_EQ(read_file(box.history), content);
  EXPECT_EQ(other_entries(box.dir.path, {"history"}), std::vector<std::string>{});
}

// True when `folder` holds a name that starts with `prefix`.
bool holds_name_starting(const std::string& folder, const std::string& prefix) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir))
    found = found || std::string(entry->d_name).starts_with(prefix);
  closedir(dir);
  return found;
}

// Starts forget without waiting for it, its standard streams on /dev/null (standard error on
// `err` when given) and no core dump.
pid_t start_forget_quietly(const std::string& history, const Args& args,
                           const std::string& err = "") {
  return start_program(forget_launch(history, args), [&] {
    const int null = open("/dev/null", O_RDWR);
    const int errors = err.empty() ? null : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || errors < 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(errors, 2);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
  });
}

// A history long enough for its rewrite to be caught midway, with `secret` on its first line.
std::string long_history() {
  std::string content = "secret\n";
  for (int i = 0; i < 400000; ++i)
    content += "a line of some length to copy, number " + std::to_string(i) + "\n";
  return content;
}

// Starts forget on `history` and waits until its temporary file shows in `folder`; false when
// the run ended before (then reaped).
bool start_until_temporary_file(const std::string& folder, const std::string& history, pid_t& pid,
                                int& status) {
  pid = start_forget_quietly(history, {"--yes", "secret"});
  while (!holds_name_starting(folder, ".history.forget-")) {
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
  }
  return true;
}

// Every signal whose default ends the process and that a process outside can send, but those
// that forget ignores (SIGPIPE, SIGXFSZ, SIGIO): its temporary file goes with the run.
TEST(Forget, EverySignalThatEndsTheRewriteRemovesTheTemporaryFile) {
  if (under_valgrind()) GTEST_SKIP() << "the timing of the signal needs the plain program";
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
  // Real-time signals (from the third: musl keeps the first three for itself), where no emulator
  // maps them to others.
  if (test_launcher().empty()) signals.insert(signals.end(), {SIGRTMIN + 2, SIGRTMAX});
  Sandbox box;
  const std::string content = long_history();
  for (const int signal_number : signals) {
    SCOPED_TRACE(strsignal(signal_number));
    bool caught = false;
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
      write_file(box.history, content);
      pid_t pid = -1;
      int status = 0;
      if (start_until_temporary_file(box.dir.path, box.history, pid, status)) {
        kill(pid, signal_number);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
      }
      if (WIFSIGNALED(status)) {
        caught = true;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        // The rename may have come first: then the lines are gone, else all is as it was.
        const std::string now = read_file(box.history);
        EXPECT_TRUE(now == content || now == content.substr(7));
      }
      EXPECT_EQ(other_entries(box.dir.path, {"history"}), std::vector<std::string>{});
    }
    EXPECT_TRUE(caught) << "the rewrite always ended before the signal came";
  }
}

// SIGKILL cannot be caught: the temporary file it leaves (a copy of the history, secret and all)
// is removed by the next forget, which knows it by its name and finds no run holding it.
TEST(Forget, TheTemporaryFileOfAKilledRunGoesWithTheNextRun) {
  if (under_valgrind()) GTEST_SKIP() << "the timing of the signal needs the plain program";
  Sandbox box;
  const std::string content = long_history();
  std::vector<std::string> left;
  for (int attempt = 0; attempt < 10 && left.empty(); ++attempt) {
    write_file(box.history, content);
    pid_t pid = -1;
    int status = 0;
    if (!start_until_temporary_file(box.dir.path, box.history, pid, status)) continue;
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    left = other_entries(box.dir.path, {"history"});
  }
  if (left.empty()) GTEST_SKIP() << "the rewrite always ended before SIGKILL came";
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".history.forget-")) << left[0];
  write_file(box.history, "ls\nsecret\n");
  const RunResult result = forget(box.history, {"--list", "nowhere"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(other_entries(box.dir.path, {"history"}), std::vector<std::string>{});
}

// The names that a run's process id once foretold, planted before the run (the child plants
// them, then becomes forget by exec): as links to a file of the planter's choosing, they neither
// stop forget nor lead its copy there.
TEST(Forget, NamesPlantedBeforehandNeitherBlockNorSteerIt) {
  Sandbox box;
  write_file(box.history, "ls\nsecret\n");
  const std::string target = box.dir.file("target");
  write_file(target, "the planter's file\n");
  const std::string err = box.dir.file("err");
  const pid_t pid = start_program(forget_launch(box.history, {"--yes", "secret"}), [&] {
    const std::string id = std::to_string(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string planted =
          box.dir.file(".history.forget-" + id + "-" + std::to_string(attempt));
      if (symlink(target.c_str(), planted.c_str()) != 0) _exit(125);
    }
    const int null = open("/dev/null", O_RDWR);
    const int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(null, 1);
    dup2(errors, 2);
  });
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);
  EXPECT_EQ(read_file(box.history), "ls\n");
  EXPECT_EQ(read_file(target), "the planter's file\n");
  EXPECT_EQ(other_entries(box.dir.path, {"history", "target", "err"}).size(), 100u);
}

}  // namespace

namespace {

// Writer `writer` of round `round`, line `index`: long, and padded with its own byte, so that a
// torn or mixed line shows.
std::string appended_line(int round, int writer, int index) {
  std::string line = "w" + std::to_string(round) + "-" + std::to_string(writer) + "-" +
                     std::to_string(index) + " ";
  line.resize(line.size() + 500 + static_cast<size_t>((writer * 997 + index * 131) % 8000),
              static_cast<char>('A' + writer % 26));
  return line;
}

constexpr int kLinesEach = 3;

// A writer that waits for `go` to close, then appends its lines, each through a descriptor of
// its own opened a moment before the write, as a shell's append would. It tells `late` of each
// line whose file had been replaced by the time the write ended (it went to the old file).
pid_t start_appender(int round, int writer, const std::string& history, const int go[2], int late) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  close(go[1]);  // else no writer sees the end of `go`
  char byte;
  (void)!read(go[0], &byte, 1);
  std::minstd_rand random(static_cast<unsigned>(round * 100 + writer));
  for (int i = 0; i < kLinesEach; ++i) {
    const std::string line = appended_line(round, writer, i) + "\n";
    const int fd = open(history.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) _exit(1);
    usleep(random() % 3000);
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_nlink == 0) (void)!write(late, "x", 1);
    close(fd);
    usleep(random() % 3000);
  }
  _exit(0);
}

}  // namespace

TEST(ForgetWhileOthersAppend, NoAppendedLineIsLostAndNoForgottenLineStays) {
  const int kRounds = under_valgrind() ? 5 : sanitized_build() ? 30 : 100;
  const int kWriters = 50;
  long late_lines = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Sandbox box;
    std::string initial;
    std::vector<std::string> kept;
    for (int i = 0; i < 3000; ++i) {
      const std::string line = (i % 10 == 3 ? "mysql -psecret " : "keep ") + std::to_string(i) +
                               std::string(static_cast<size_t>(i % 200), 'k');
      if (i % 10 != 3) kept.push_back(line);
      initial += line + "\n";
    }
    write_file(box.history, initial);
    int go[2];
    int late[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(late), 0);
    ASSERT_EQ(fcntl(late[0], F_SETFL, O_NONBLOCK), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.push_back(start_appender(round, w, box.history, go, late[1]));
    close(go[0]);
    close(late[1]);
    close(go[1]);  // off they go
    const RunResult result = forget(box.history, {"--yes", "secret"});
    for (const pid_t pid : writers) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    char marks[4096];
    for (ssize_t got; (got = read(late[0], marks, sizeof marks)) > 0;)
      late_lines += got;
    close(late[0]);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string content = read_file(box.history);
    ASSERT_TRUE(content.ends_with("\n"));
    const std::map<std::string, long> counts = line_counts(content);
    for (int w = 0; w < kWriters; ++w) {
      for (int i = 0; i < kLinesEach; ++i) {
        const auto found = counts.find(appended_line(round, w, i));
        ASSERT_TRUE(found != counts.end() && found->second == 1)
            << "writer " << w << " line " << i << " missing, torn or doubled";
      }
    }
    EXPECT_EQ(content.find("secret"), std::string::npos);
    std::vector<std::string> kept_now;
    for (const auto& [line, count] : counts) {
      if (line.starts_with("keep ")) kept_now.push_back(line);
    }
    EXPECT_EQ(kept_now.size(), kept.size());
    // The kept lines, in their order: the old lines come first, the appended ones after.
    EXPECT_TRUE(content.starts_with(initial.substr(0, initial.find("mysql"))));
    std::string old_part;
    for (size_t at = 0; at < content.size();) {
      const size_t end = content.find('\n', at);
      const std::string line = content.substr(at, end - at);
      if (line.starts_with("keep ")) old_part += line + "\n";
      at = end + 1;
    }
    std::string expected;
    for (const std::string& line : kept)
      expected += line + "\n";
    EXPECT_EQ(old_part, expected);
    if (HasFailure()) break;
  }
  // The runs must have put lines into the old file while forget replaced it; under an emulator
  // forget runs too slowly for the writers' timing to promise that.
  if (test_launcher().empty()) {
    EXPECT_GT(late_lines, 0);
  }
  std::cout << "lines that reached the replaced file: " << late_lines << "\n";
}

namespace {

// True where forget can tell that no process holds the old file open: Linux with leases on.
bool leases_tell_about_writers() {
#if defined(__linux__)
  const std::string enabled = read_file("/proc/sys/fs/leases-enable");
  return enabled.starts_with("1");
#else
  return false;
#endif
}

}  // namespace

// A process that opens `history` for appending, holds it open for `milliseconds`, then appends
// `line` (when not empty) and ends; it has the file open when this returns.
pid_t start_writer_holding(const std::string& history, int milliseconds, const std::string& line) {
  int opened[2];
  if (pipe(opened) != 0) return -1;
  const pid_t writer = fork();
  if (writer == 0) {
    close(opened[0]);
    const int fd = open(history.c_str(), O_WRONLY | O_APPEND);
    (void)!write(opened[1], "o", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    const bool written =
        line.empty() || write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    _exit(fd >= 0 && written ? 0 : 1);
  }
  close(opened[1]);
  char byte;
  EXPECT_EQ(read(opened[0], &byte, 1), 1);
  close(opened[0]);
  return writer;
}

TEST(ForgetWhileOthersAppend, AWriterThatHoldsTheOldFileOpenIsWaitedFor) {
  if (!leases_tell_about_writers()) GTEST_SKIP() << "the system cannot tell who holds a file open";
  struct Case {
    int write_after_ms;  // after forget started
    bool carried;
  };
  // A writer that lets go within the wait is carried over; one that holds on longer is told of.
  const Case cases[] = {{300, true}, {4000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write_after_ms);
    Sandbox box;
    write_file(box.history, "ls\nsecret\n");
    const pid_t writer = start_writer_holding(box.history, c.write_after_ms, "late line\n");
    const RunResult result = forget(box.history, {"--yes", "secret"});
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_EQ(result.status, 0) << result.err;
    if (c.carried) {
      EXPECT_EQ(read_file(box.history), "ls\nlate line\n");
      EXPECT_TRUE(result.err.ends_with("1 line removed\n")) << result.err;
    } else {
      EXPECT_EQ(read_file(box.history), "ls\n");
      EXPECT_NE(result.err.find(box.history + ": lines removed, but a process still holds the old "
                                              "file open: what it writes now is lost\n"),
                std::string::npos)
          << result.err;
    }
  }
}

// Once the new file has taken the old one's place, a signal that ends the run (here while forget
// waits for a writer that holds the old file open) comes after the report of what was removed.
TEST(ForgetWhileOthersAppend, ASignalAfterTheRenameStillSaysWhatWasRemoved) {
  if (!leases_tell_about_writers()) GTEST_SKIP() << "the system cannot tell who holds a file open";
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    Sandbox box;
    write_file(box.history, "ls\nsecret\n");
    struct stat before;
    ASSERT_EQ(stat(box.history.c_str(), &before), 0);
    const pid_t writer = start_writer_holding(box.history, 10000, "");
    const std::string err = box.dir.file("err");
    const pid_t pid = start_forget_quietly(box.history, {"--yes", "secret"}, err);
    int status = 0;
    for (struct stat now = before; now.st_ino == before.st_ino;) {
      ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << read_file(err);
      if (stat(box.history.c_str(), &now) != 0) now = before;
    }
    kill(pid, signal_number);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    // The signal waits for the carrying over, which ends by the report that the writer held on.
    EXPECT_NE(read_file(err).find("\n1 line removed\n"), std::string::npos) << read_file(err);
    EXPECT_EQ(read_file(box.history), "ls\n");
    EXPECT_EQ(other_entries(box.dir.path, {"history", "err"}), std::vector<std::string>{});
  }
}

TEST(ForgetWhileOthersAppend, TwoForgetsAtOnceTakeTurns) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Sandbox box;
    std::string content;
    std::string kept;
    for (int i = 0; i < 20000; ++i) {
      const std::string line = (i % 7 == 1   ? "alpha "
                                : i % 7 == 4 ? "beta "
                                             : "keep ") +
                               std::to_string(i) + std::string(static_cast<size_t>(i % 90), 'x');
      content += line + "\n";
      if (line.starts_with("keep")) kept += line + "\n";
    }
    write_file(box.history, content);
    std::vector<pid_t> runs;
    for (const char* word : {"alpha", "beta"}) {
      runs.push_back(start_forget_quietly(box.history, {"--yes", word}));
    }
    for (const pid_t pid : runs) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(read_file(box.history), kept);
    EXPECT_EQ(other_entries(box.dir.path, {"history"}), std::vector<std::string>{});
  }
}
