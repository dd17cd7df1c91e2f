// q-history record --serve, as q.bash uses it: the recorder left behind for a shell, the
// exchange through its FIFOs, and its end with the shell's.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support.h"

namespace {

using namespace std::string_literals;

// A process that stands for the shell: it waits until it is killed.
pid_t start_stand_in() {
  const pid_t pid = fork();
  if (pid == 0) {
    for (;;)
      pause();
  }
  return pid;
}

// Starts the recorder (`serve`, the option that starts it) for process `shell` with TMPDIR
// `tmpdir`; yields what it prints, "PID FOLDER\n", and its exit status.
std::string start_recorder(const Sandbox& box, pid_t shell, int& status, const std::string& tmpdir,
                           const std::string& serve = "--serve") {
  Launch launch = box.launch("q-history", {"record", serve, std::to_string(shell)});
  launch.program = history_tool_under_test();
  launch.env.push_back("TMPDIR=" + tmpdir);
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = start_program(launch, [&] {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
  });
  close(out[1]);
  std::string printed;
  char buffer[256];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0)
    printed.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return printed;
}

// Waits (for a long while at most: a busy machine) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Whether process `pid` has ended: gone, or a zombie that its new parent has not reaped yet.
bool ended(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(") ");
  return name_end != std::string::npos && stat.compare(name_end + 2, 1, "Z") == 0;
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Ends process `shell`; its recorder must then end and leave no `folder` behind.
void end_shell_then_expect_no_trace(pid_t shell, pid_t recorder, const std::string& folder) {
  kill(shell, SIGKILL);
  waitpid(shell, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return ended(recorder); })) << "the recorder lives on";
  EXPECT_FALSE(exists(folder)) << "left behind: " << folder;
}

// Sends `request` to the recorder at `folder` as the shell does, and reads the reply.
std::string exchange_with(const std::string& folder, const std::string& request) {
  const int from = open((folder + "/out").c_str(), O_RDONLY);
  const int to = open((folder + "/in").c_str(), O_RDWR);
  EXPECT_GE(from, 0);
  EXPECT_GE(to, 0);
  EXPECT_TRUE(write_all(to, request.data(), request.size()));
  std::string reply;
  char byte;
  while (read(from, &byte, 1) == 1 && byte != '\0')
    reply += byte;
  close(to);
  close(from);
  return reply;
}

std::string request_for(const std::string& sequence, const std::string& history,
                        const std::string& listing) {
  return sequence + "\0\0"s + history + "\0\0\0\0/nonexistent\0"s + "0022\n\0"s + listing + '\0';
}

TEST(Recorder, TakesLinesUntilTheShellEndsThenLeavesNothing) {
  Sandbox box;
  const pid_t shell = start_stand_in();
  ASSERT_GT(shell, 0);
  // A descriptor of the shell's that the recorder must not hold on to.
  const int inherited = open(box.dir.file("inherited").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(inherited, 0);
  int status = -1;
  const std::string printed = start_recorder(box, shell, status, box.dir.path);
  close(inherited);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const size_t blank = printed.find(' ');
  ASSERT_NE(blank, std::string::npos) << printed;
  ASSERT_EQ(printed.back(), '\n');
  const pid_t recorder = std::stoi(printed.substr(0, blank));
  const std::string folder = printed.substr(blank + 1, printed.size() - blank - 2);
  EXPECT_EQ(folder.rfind(box.dir.path + "/q-recorder.", 0), 0u) << folder;
  EXPECT_NE(recorder, shell);

  // Lines larger than any pipe holds, either way.
  const std::string big(1 << 20, 'b');
  const std::string medium(70000, 'm');
  EXPECT_EQ(exchange_with(folder, request_for("1", box.history, "    1  ls -l\n")), "1 0 =\nls -l");
  EXPECT_EQ(exchange_with(folder, request_for("2", box.history, "    2  " + big + "\n")),
            "2 0 -\n");
  EXPECT_EQ(exchange_with(folder, request_for("3", box.history, "    3  " + medium + "\n")),
            "3 0 =\n" + medium);
  EXPECT_EQ(read_file(box.history), "ls -l\n" + big + "\n" + medium + "\n");

  if (exists("/proc/self/fd")) {
    DIR* fds = opendir(("/proc/" + std::to_string(recorder) + "/fd").c_str());
    ASSERT_NE(fds, nullptr);
    while (const dirent* entry = readdir(fds)) {
      char target[4096] = {};
      const std::string link =
          "/proc/" + std::to_string(recorder) + "/fd/" + std::string(entry->d_name);
      (void)readlink(link.c_str(), target, sizeof target - 1);
      EXPECT_EQ(std::string(target).find("inherited"), std::string::npos) << link;
    }
    closedir(fds);
    // Nor the folder it was started in, which would stay busy.
    char cwd[4096] = {};
    (void)readlink(("/proc/" + std::to_string(recorder) + "/cwd").c_str(), cwd, sizeof cwd - 1);
    EXPECT_STREQ(cwd, "/");
  }

  end_shell_then_expect_no_trace(shell, recorder, folder);
}

TEST(Recorder, InTheLineFormTakesTheLinesThemselvesAndSendsNoneBack) {
  Sandbox box;
  const pid_t shell = start_stand_in();
  ASSERT_GT(shell, 0);
  int status = -1;
  const std::string printed = start_recorder(box, shell, status, box.dir.path, "--serve-lines");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const size_t blank = printed.find(' ');
  ASSERT_NE(blank, std::string::npos) << printed;
  const pid_t recorder = std::stoi(printed.substr(0, blank));
  const std::string folder = printed.substr(blank + 1, printed.size() - blank - 2);
  const std::string big(1 << 20, 'b');
  EXPECT_EQ(exchange_with(folder, request_for("1", box.history, "    1  ls -l")), "1 0 -\n");
  EXPECT_EQ(exchange_with(folder, request_for("2", box.history, big)), "2 0 -\n");
  EXPECT_EQ(read_file(box.history), "    1  ls -l\n" + big + "\n");
  end_shell_then_expect_no_trace(shell, recorder, folder);
}

TEST(Recorder, MeetsUnderTmpWhereOthersCouldReplaceItsFolder) {
  Sandbox box;
  const std::string open_to_all = box.dir.file("open");
  ASSERT_EQ(mkdir(open_to_all.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open_to_all.c_str(), 0777), 0);
  const pid_t shell = start_stand_in();
  ASSERT_GT(shell, 0);
  int status = -1;
  const std::string printed = start_recorder(box, shell, status, open_to_all);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const size_t blank = printed.find(' ');
  ASSERT_NE(blank, std::string::npos) << printed;
  const pid_t recorder = std::stoi(printed.substr(0, blank));
  const std::string folder = printed.substr(blank + 1, printed.size() - blank - 2);
  EXPECT_EQ(folder.rfind("/tmp/q-recorder.", 0), 0u) << folder;
  end_shell_then_expect_no_trace(shell, recorder, folder);
}

TEST(Recorder, NoRecorderForAWrongProcessId) {
  Sandbox box;
  for (const std::string pid : {"", "0", "-1", "x", "12x", "99999999999"}) {
    SCOPED_TRACE(pid);
    Launch launch = box.launch("q-history", {"record", "--serve", pid});
    launch.program = history_tool_under_test();
    const RunResult result = run_program(launch);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "usage: q-history record [-- LINE | --serve PID | --serve-lines PID]\n");
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
