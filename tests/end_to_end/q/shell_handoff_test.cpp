// Running the chosen command: the shell it is handed to, the bytes it gets, what it inherits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

TEST(ShellHandoff, TheRunsStatusIsTheShells) {
  Sandbox box;
  box.env["FAKE_SHELL_STATUS"] = "7";
  write_file(box.history, "false\n");
  EXPECT_EQ(box.run("q").status, 7);
}

TEST(ShellHandoff, ShellPathIsUsedAsGiven) {
  Sandbox box;
  const std::string shell_copy = box.dir.file("myshell");
  ASSERT_EQ(symlink(FAKE_SHELL, shell_copy.c_str()), 0);
  struct Case {
    std::string shell;  // "<unset>" removes the variable
    int status;
    std::string err_after_echo;
    Starts starts;
  };
  const Case cases[] = {
      {shell_copy, 0, "", {{"myshell", "-c", "echo hi"}}},
      {"myshell", 0, "", {{"myshell", "-c", "echo hi"}}},  // relative: the current folder, no PATH
      {"", 1, std::string(strerror(ENOENT)) + "\n", {}},
      {box.dir.file("missing"), 1, box.dir.file("missing") + ": " + strerror(ENOENT) + "\n", {}},
      {box.dir.path + "/", 1, box.dir.path + "/: " + strerror(EACCES) + "\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("SHELL=" + c.shell);
    write_file(box.history, "echo hi\n");
    write_file(box.shell_log, "");
    Sandbox run_box;
    Launch launch = box.launch("q");
    for (std::string& e : launch.env)
      if (e.rfind("SHELL=", 0) == 0) e = "SHELL=" + c.shell;
    launch.cwd = box.dir.path;
    const RunResult result = run_program(launch);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "echo hi\n" + c.err_after_echo);
    EXPECT_EQ(box.shell_starts(), c.starts);
    EXPECT_EQ(read_file(box.history), "echo hi\necho hi\n");  // recorded even when not run
  }
}

TEST(ShellHandoff, WithoutShellTheCommandRunsThroughBinSh) {
  Sandbox box;
  const std::string marker = box.dir.file("marker");
  write_file(box.history, "echo \"$0\" > " + marker + "\n");
  box.env.erase("SHELL");
  const RunResult result = box.run("q");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(marker), "sh\n") << result.err;
}

TEST(ShellHandoff, TheCommandReachesTheShellByteForByte) {
  const std::string command = "printf '%s' \"a;b\" | tr a b\t\x01\x7f\xff $HOME `x` \\n";
  Sandbox box;
  write_file(box.history, command + "\n");
  const RunResult result = box.run("q");
  EXPECT_EQ(result.err, command + "\n");
  EXPECT_EQ(box.shell_starts(), (Starts{{kFakeShellName, "-c", command}}));
  EXPECT_EQ(read_file(box.history), command + "\n" + command + "\n");
}

TEST(ShellHandoff, TheShellInheritsNoDescriptorOfTheHistory) {
  if (access("/proc/self/fd", F_OK) != 0) GTEST_SKIP() << "no /proc/self/fd to list: it is Linux's";
  Sandbox box;
  const std::string listing = box.dir.file("fds");
  write_file(box.history, "ls -l /proc/self/fd/ > " + listing + "\n");
  box.env.erase("SHELL");
  ASSERT_EQ(box.run("q").status, 0);
  const std::string fds = read_file(listing);
  EXPECT_NE(fds, "");
  EXPECT_EQ(fds.find(box.history), std::string::npos) << fds;
}

TEST(ShellHandoff, TheShellRunsWithNoLockOnTheHistory) {
  if (find_in_path("flock").empty()) GTEST_SKIP() << "flock(1) is not installed (util-linux)";
  Sandbox box;
  const std::string marker = box.dir.file("lock-status");
  // flock -n fails at once when any open file description holds a lock on the file.
  const std::string command = "flock -n -x \"$history\" true; echo $? > " + marker;
  box.env.erase("SHELL");
  for (const std::string name : {"q", "qq"}) {
    SCOPED_TRACE(name);
    write_file(box.history, command + "\n");
    write_file(marker, "");
    ASSERT_EQ(box.run(name, {}, "\n").status, 0);
    EXPECT_EQ(read_file(marker), "0\n");
  }
}

}  // namespace
