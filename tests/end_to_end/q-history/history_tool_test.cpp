// q-history, the helper of the shell files: recording a typed line and importing a shell's own
// history into q's history file, as the shell files call it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using namespace std::string_literals;

// Runs q-history with `args` in the sandbox, `input` on its standard input.
RunResult run_tool(const Sandbox& box, const Args& args, const std::string& input = "") {
  Launch launch = box.launch("q-history", args, input);
  launch.program = history_tool_under_test();
  return run_program(launch);
}

RunResult record(const Sandbox& box, const std::string& input) {
  return run_tool(box, {"record"}, input);
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// The names in `folder` that an import's temporary file would have.
std::vector<std::string> temporary_files(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (std::string(entry->d_name).starts_with(".q-import")) names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

// Every umask leaves the history to the user alone.
struct Umask {
  explicit Umask(mode_t mask) : saved(umask(mask)) {}
  ~Umask() { umask(saved); }
  mode_t saved;
};

TEST(HistoryToolRecord, AppendsTheLineAsOneWholeLine) {
  struct Case {
    std::string label;
    std::string before;
    std::string input;
    std::string after;
  };
  const Case cases[] = {
      {"a line", "ls\n", "make\n", "ls\nmake\n"},
      {"without its newline", "ls\n", "make", "ls\nmake\n"},
      {"a CR stays", "", "make\r\n", "make\r\n"},
      {"after a line nobody finishes", "ls\nhalf", "make\n", "ls\nhalf\nmake\n"},
      {"any bytes", "", "a\tb '\x01\xff\x83\"\0c\n"s, "a\tb '\x01\xff\x83\"\0c\n"s},
      {"a newline inside: left out", "ls\n", "a\nb\n", "ls\n"},
      {"two newlines: left out", "ls\n", "a\n\n", "ls\n"},
      {"blanks: left out", "ls\n", " \t\n", "ls\n"},
      {"nothing: left out", "ls\n", "", "ls\n"},
      {"exit: left out", "ls\n", " exit 3\n", "ls\n"},
      {"forget: left out", "ls\n", "q-history forget ssh\n", "ls\n"},
  };
  // On standard input, and as the argument after --, which cannot hold a NUL byte.
  for (const bool as_argument : {false, true}) {
    for (const Case& c : cases) {
      if (as_argument && c.input.find('\0') != std::string::npos) continue;
      SCOPED_TRACE(c.label + (as_argument ? ", as the argument" : ", on standard input"));
      Sandbox box;
      write_file(box.history, c.before);
      const RunResult result =
          as_argument ? run_tool(box, {"record", "--", c.input}) : record(box, c.input);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(read_file(box.history), c.after);
    }
  }
}

TEST(HistoryToolRecord, TakesALineOfAnyLength) {
  Sandbox box;
  write_file(box.history, "ls\n");
  std::string line;
  for (int i = 0; i < (3 << 20); ++i)
    line += static_cast<char>(i % 255 == '\n' ? 'n' : i % 255);
  ASSERT_EQ(record(box, line + "\n").status, 0);
  EXPECT_TRUE(read_file(box.history) == "ls\n" + line + "\n");
}

TEST(HistoryToolRecord, CreatesAMissingFileForTheUserAlone) {
  Sandbox box;
  const Umask open_umask(0);
  const std::string folder = box.dir.file("state/q");
  box.env["history"] = folder + "/history";
  ASSERT_EQ(record(box, "ls\n").status, 0);
  EXPECT_EQ(read_file(folder + "/history"), "ls\n");
  EXPECT_EQ(mode_of(folder + "/history"), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(box.dir.file("state")), 0700u);
}

TEST(HistoryToolRecord, RefusesOrFailsWithOneLineAndWritesNothing) {
  struct Case {
    std::string label;
    mode_t file_mode;
    mode_t folder_mode;
    long file_size_limit;
    std::string reason;  // after "PATH: "
  };
  const Case cases[] = {
      {"writable by others", 0666, 0700, -1, "writable by other users; not used"},
      {"in a folder others can write", 0600, 0777, -1,
       "in a folder that other users can write; not used"},
      {"a short write", 0600, 0700, 4100, "command not recorded: "s + strerror(EFBIG)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    const std::string before = std::string(4000, '#') + "\n";
    const std::string path = box.history_in_folder(before, c.file_mode);
    const std::string folder = box.dir.file("folder");
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    box.env["history"] = path;
    Launch launch = box.launch("q-history", {"record"}, std::string(1000, 'x') + "\n");
    launch.program = history_tool_under_test();
    launch.file_size_limit = c.file_size_limit;
    const RunResult result = run_program(launch);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, path + ": " + c.reason + "\n");
    EXPECT_EQ(read_file(path), before);
    chmod(folder.c_str(), 0700);
  }
}

// Starts `q-history record` in the sandbox with `input` on its standard input; waits until the
// history has grown past `size` or the run has ended (then reaped, its status in `status`);
// yields its pid.
pid_t start_record_until_written(const Sandbox& box, const std::string& input, uintmax_t size,
                                 int& status, bool& ended) {
  Launch launch;
  launch.program = history_tool_under_test();
  launch.argv = {"q-history", "record"};
  for (const auto& [name, value] : box.env)
    launch.env.push_back(name + "=" + value);
  const pid_t pid = start_program(launch, [&] {
    const int in = open(input.c_str(), O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) _exit(126);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    const rlimit no_core{0, 0};  // SIGQUIT dumps no core
    setrlimit(RLIMIT_CORE, &no_core);
  });
  ended = false;
  while (!ended && std::filesystem::file_size(box.history) <= size)
    ended = waitpid(pid, &status, WNOHANG) == pid;
  return pid;
}

// A signal that would end record mid-write waits until the line is whole: wherever in the write
// it comes, the history ends up holding the whole line, never a part of it.
TEST(HistoryToolRecord, ASignalAtAnyPointOfALongWriteLeavesNoPart) {
  if (under_valgrind()) GTEST_SKIP() << "the timing of the signals needs the plain program";
  Sandbox box;
  const std::string before = "ls\n";
  const std::string line = "echo " + std::string(32 << 20, 'x') + "\n";
  const std::string input = box.dir.file("input");
  write_file(input, line);
  const int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGALRM, SIGPIPE, SIGQUIT};
  const int kRounds = sanitized_build() ? 14 : 42;
  int part_written = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int signal_number = kSignals[round % std::size(kSignals)];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + strsignal(signal_number));
    write_file(box.history, before);
    // The signal comes once the write has reached a point that moves through it round by round.
    const uintmax_t point = before.size() + line.size() * round / kRounds;
    int status = 0;
    bool ended = false;
    const pid_t pid = start_record_until_written(box, input, point, status, ended);
    ASSERT_GT(pid, 0);
    if (!ended) {
      kill(pid, signal_number);
      part_written += std::filesystem::file_size(box.history) < before.size() + line.size();
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    // Held off, the signal still ends the run once the line is whole.
    EXPECT_TRUE(WIFEXITED(status) ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == signal_number)
        << status;
    const std::string now = read_file(box.history);
    EXPECT_TRUE(now == before + line) << now.size() << " bytes";
  }
  std::cout << "signals sent while part of the line was written: " << part_written << " of "
            << kRounds << "\n";
}

TEST(HistoryToolRecord, UsageAndAMissingHistory) {
  Sandbox box;
  box.env.erase("history");
  RunResult result = record(box, "ls\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "$history not set\n");
  box.env["Q_HISTORY"] = box.history;
  EXPECT_EQ(record(box, "ls\n").status, 0);
  EXPECT_EQ(read_file(box.history), "ls\n");
  for (const Args& args : {Args{"record", "extra"}, Args{"record", "--"},
                           Args{"record", "--", "a", "b"}, Args{"record", "-x", "a"}}) {
    SCOPED_TRACE(args.back());
    result = run_tool(box, args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "usage: q-history record [-- LINE | --serve PID | --serve-lines PID]\n");
    EXPECT_EQ(read_file(box.history), "ls\n");
  }
  box.env["history"] = box.dir.path;
  result = record(box, "ls\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(reports_c_library_error(result.err, box.dir.path, EISDIR)) << result.err;
}

TEST(HistoryTool, HelpVersionAndUsage) {
  Sandbox box;
  RunResult result = run_tool(box, {"--help"});
  EXPECT_EQ(result.status, 0);
  for (const std::string option : {"record", "import", "--if-missing", "--multiline-entries"})
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
  result = run_tool(box, {"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out.starts_with("q-history ")) << result.out;
  for (const Args& args : std::vector<Args>{{},
                                            {"no-such"},
                                            {"import"},
                                            {"import", "csh"},
                                            {"import", "--multiline-entries", "zsh"},
                                            {"import", "--no-such", "bash"},
                                            {"import", "bash", "a", "b"}}) {
    result = run_tool(box, args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err, "");
    EXPECT_FALSE(exists(box.history));
  }
}

// A shell's history with an entry of each kind, and what q's history takes of it.
struct Sample {
  std::string format;
  std::string file;
  std::string imported;
  int count;
};

const Sample kSamples[] = {
    {"bash", "ls\n#1700000000\nmake\r\nexit\n\n  \nhalf", "ls\nmake\n", 2},
    {"zsh", ": 1700000000:0;ls\nmake \x83\xa3\na\\\nb\nlogout\n", "ls\nmake \x83\n", 2},
    {"fish", "- cmd: ls\n  when: 1\n- cmd: make\n- cmd: ls\n- cmd: a\\nb\n- cmd: half",
     "make\nls\n", 2},
};

TEST(HistoryToolImport, FillsAMissingFileAndSaysHowMany) {
  for (const Sample& sample : kSamples) {
    SCOPED_TRACE(sample.format);
    Sandbox box;
    const Umask open_umask(0);
    const std::string from = box.dir.file("shell_history");
    write_file(from, sample.file);
    ASSERT_EQ(chmod(from.c_str(), 0600), 0);  // made under the open umask, but closed to others
    const std::string folder = box.dir.file("state/q");
    box.env["history"] = folder + "/history";
    for (const bool if_missing : {false, true}) {
      SCOPED_TRACE(if_missing ? "--if-missing" : "on demand");
      std::filesystem::remove_all(box.dir.file("state"));
      Args args = {"import", sample.format, from};
      if (if_missing) args.insert(args.begin() + 1, "--if-missing");
      const RunResult result = run_tool(box, args);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err,
                "q: " + std::to_string(sample.count) + " commands imported from " + from + "\n");
      EXPECT_EQ(read_file(folder + "/history"), sample.imported);
      EXPECT_EQ(mode_of(folder + "/history"), 0600u);
      EXPECT_EQ(mode_of(folder), 0700u);
      EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
    }
  }
}

// More than the block that the entries are written through, an entry longer than that block
// among them, and lines left out at either side of a block's end: every entry arrives whole, in
// order.
TEST(HistoryToolImport, AnImportLargerThanItsWriteBlockArrivesWhole) {
  Sandbox box;
  std::string shell_history;
  std::string imported;
  for (int i = 0; shell_history.size() < (size_t{5} << 20) / 2; ++i) {
    const std::string entry = i == 20000 ? std::string(1536 * 1024, 'x')
                                         : "make -j" + std::to_string(i) + std::string(i % 97, 'y');
    shell_history += entry + (i % 7 == 0 ? "\nexit\n" : "\n");
    imported += entry + "\n";
  }
  const std::string from = box.dir.file("bash_history");
  write_file(from, shell_history);
  const RunResult result = run_tool(box, {"import", "bash", from});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(read_file(box.history) == imported);
  EXPECT_EQ(temporary_files(box.dir.path), std::vector<std::string>{});
}

TEST(HistoryToolImport, JoinsBashEntriesOnlyWhenAsked) {
  Sandbox box;
  const std::string from = box.dir.file("bash_history");
  write_file(from, "#1\nls\n#2\ncat <<END\nx\nEND\n#3\nmake\n");
  ASSERT_EQ(run_tool(box, {"import", "--multiline-entries", "bash", from}).status, 0);
  EXPECT_EQ(read_file(box.history), "ls\nmake\n");
  write_file(box.history, "");
  ASSERT_EQ(run_tool(box, {"import", "bash", from}).status, 0);
  EXPECT_EQ(read_file(box.history), "ls\ncat <<END\nx\nEND\nmake\n");
}

TEST(HistoryToolImport, OnlyIntoAMissingOrEmptyFile) {
  const Sample& sample = kSamples[0];
  Sandbox box;
  const std::string from = box.dir.file("shell_history");
  write_file(from, sample.file);
  const std::string imported = "q: 2 commands imported from " + from + "\n";
  // Not empty: refused on demand, silent with --if-missing.
  write_file(box.history, "pwd\n");
  RunResult result = run_tool(box, {"import", "bash", from});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, box.history + ": not empty, nothing imported\n");
  result = run_tool(box, {"import", "--if-missing", "bash", from});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(box.history), "pwd\n");
  // Empty: on demand only.
  write_file(box.history, "");
  result = run_tool(box, {"import", "--if-missing", "bash", from});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(box.history), "");
  result = run_tool(box, {"import", "bash", from});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, imported);
  EXPECT_EQ(read_file(box.history), sample.imported);
  EXPECT_EQ(temporary_files(box.dir.path), std::vector<std::string>{});
}

TEST(HistoryToolImport, NoShellHistoryMakesAnEmptyFile) {
  struct Case {
    std::string label;
    Args args;
    std::string err;
  };
  Sandbox box;
  const std::string missing = box.dir.file("missing");
  const Case cases[] = {
      {"no file named", {"import", "zsh"}, "q: 0 commands imported from no history file\n"},
      {"a missing file",
       {"import", "zsh", missing},
       "q: 0 commands imported from " + missing + "\n"},
      {"a folder",
       {"import", "zsh", box.dir.path},
       "q: 0 commands imported from " + box.dir.path + "\n"},
      {"silent with --if-missing", {"import", "--if-missing", "zsh", missing}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(box.history);
    const RunResult result = run_tool(box, c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(exists(box.history));
    EXPECT_EQ(read_file(box.history), "");
  }
}

TEST(HistoryToolImport, RefusesAFolderOthersCanWrite) {
  Sandbox box;
  const std::string folder = box.dir.file("open");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  box.env["history"] = folder + "/history";
  const std::string from = box.dir.file("shell_history");
  write_file(from, "ls\n");
  const RunResult result = run_tool(box, {"import", "bash", from});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, folder + "/history: in a folder that other users can write; not used\n");
  EXPECT_FALSE(exists(folder + "/history"));
  EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
}

// The shell's own file is judged by the trust rule as q's is: whoever can write it would choose
// what q's history holds. A refused file imports nothing, and no history is made; a missing one
// gives no entries, as before.
TEST(HistoryToolImport, TheShellsFileMustPassTheTrustRule) {
  struct Case {
    std::string label;
    mode_t file_mode;    // 0 for a missing file
    mode_t folder_mode;  // of the folder that holds it
    bool another_owner;  // needs root
    std::string reason;  // after the file's path; "" when it is read
  };
  const Case cases[] = {
      {"the user's own file", 0600, 0700, false, ""},
      {"a file others can write", 0666, 0700, false, "writable by other users; not used"},
      {"in a folder others can write", 0600, 0777, false,
       "in a folder that other users can write; not used"},
      {"a file of another user", 0644, 0755, true, "owned by another user; not used"},
      {"a missing file", 0, 0700, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.another_owner && geteuid() != 0) continue;  // handing a file over takes root
    Sandbox box;
    const std::string folder = box.dir.file("shell");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string from = folder + "/bash_history";
    if (c.file_mode != 0) {
      write_file(from, "ls\nmake\n");
      ASSERT_EQ(chmod(from.c_str(), c.file_mode), 0);
      if (c.another_owner) {
        ASSERT_EQ(chown(from.c_str(), unused_user_id(), 0), 0);
      }
    }
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    for (const bool if_missing : {false, true}) {
      SCOPED_TRACE(if_missing ? "--if-missing" : "on demand");
      std::filesystem::remove(box.history);
      Args args = {"import", "bash", from};
      if (if_missing) args.insert(args.begin() + 1, "--if-missing");
      const RunResult result = run_tool(box, args);
      EXPECT_EQ(temporary_files(box.dir.path), std::vector<std::string>{});
      if (!c.reason.empty()) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, from + ": " + c.reason + "\n");
        EXPECT_FALSE(exists(box.history));
        continue;
      }
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(read_file(box.history), c.file_mode != 0 ? "ls\nmake\n" : "");
    }
  }
}

// Starts an import of bash's history from `fifo`, which blocks it until written, with its
// temporary file made; `set_up` runs in the child first. Yields the pid once that file shows.
pid_t start_import_from_fifo(
    const Sandbox& box, const std::string& fifo, const std::function<void()>& set_up = [] {}) {
  Launch launch;
  launch.program = history_tool_under_test();
  launch.argv = {"q-history", "import", "bash", fifo};
  launch.env = {"history=" + box.history};
  const size_t before = temporary_files(box.dir.path).size();
  const pid_t pid = start_program(launch, [&] {
    set_up();
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  });
  for (int i = 0; i < 4000 && temporary_files(box.dir.path).size() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pid;
}

// Lets the import that reads `fifo` go on, with `content` as bash's history.
void feed_fifo(const std::string& fifo, const std::string& content) {
  const int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
}

// A signal that ends a shell's start while the import reads (here from a FIFO that nobody
// writes) leaves no temporary file and no history, whichever signal it is that ends a process by
// default; the next import then works.
TEST(HistoryToolImport, EverySignalMidwayLeavesNoTemporaryFile) {
  if (!test_launcher().empty()) GTEST_SKIP() << "signals reach the launcher, not q-history";
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                              SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
#if defined(__linux__)
  signals.insert(signals.end(), {SIGIO, SIGPWR, SIGSTKFLT});
#endif
  // Real-time signals from the third, which musl too leaves to programs; not the highest under
  // memcheck, whose valgrind keeps the highest ones for itself and refuses to send them.
  signals.push_back(SIGRTMIN + 2);
  if (!under_valgrind()) signals.push_back(SIGRTMAX);
  for (const int signal_number : signals) {
    SCOPED_TRACE(strsignal(signal_number));
    Sandbox box;
    const std::string fifo = box.dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = start_import_from_fifo(box, fifo, [&] { signal(signal_number, SIG_DFL); });
    EXPECT_EQ(temporary_files(box.dir.path).size(), 1u);
    ASSERT_EQ(kill(pid, signal_number), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(temporary_files(box.dir.path), std::vector<std::string>{});
    EXPECT_FALSE(exists(box.history));
    std::filesystem::remove(fifo);
    write_file(fifo, "ls\n");
    EXPECT_EQ(run_tool(box, {"import", "bash", fifo}).status, 0);
    EXPECT_EQ(read_file(box.history), "ls\n");
  }
}

// The temporary file that SIGKILL leaves is removed by the next import beside it; that of an
// import still under way (it holds its lock) is not.
TEST(HistoryToolImport, AKilledRunsTemporaryFileGoesAndALiveOnesStays) {
  if (!test_launcher().empty()) GTEST_SKIP() << "signals reach the launcher, not q-history";
  Sandbox box;
  const std::string fifo = box.dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t killed = start_import_from_fifo(box, fifo);
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
  const std::vector<std::string> left = temporary_files(box.dir.path);
  ASSERT_EQ(left.size(), 1u);
  // The next import removes it, and makes its own.
  const pid_t live = start_import_from_fifo(box, fifo);
  std::vector<std::string> now = temporary_files(box.dir.path);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now, left);
  // An import into another history beside it leaves the live run's file alone.
  const std::string bash_history = box.dir.file("bash_history");
  write_file(bash_history, "ls\n");
  Launch launch = box.launch("q-history", {"import", "bash", bash_history});
  launch.program = history_tool_under_test();
  launch.env = {"history=" + box.dir.file("other")};
  EXPECT_EQ(run_program(launch).status, 0);
  EXPECT_EQ(read_file(box.dir.file("other")), "ls\n");
  EXPECT_EQ(temporary_files(box.dir.path), now);
  feed_fifo(fifo, "pwd\n");
  int status = 0;
  ASSERT_EQ(waitpid(live, &status, 0), live);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(box.history), "pwd\n");
  EXPECT_EQ(temporary_files(box.dir.path), std::vector<std::string>{});
}

// The names that the run's process id once foretold, planted by the child just before it
// becomes the import by exec, as links to a file of the planter's choosing: the import neither
// fails nor writes there.
TEST(HistoryToolImport, NamesPlantedBeforehandNeitherBlockNorSteerIt) {
  Sandbox box;
  const std::string target = box.dir.file("target");
  write_file(target, "the planter's file\n");
  const std::string bash_history = box.dir.file("bash_history");
  write_file(bash_history, "ls\n");
  Launch launch;
  launch.program = history_tool_under_test();
  launch.argv = {"q-history", "import", "bash", bash_history};
  launch.env = {"history=" + box.history};
  const pid_t pid = start_program(launch, [&] {
    const std::string id = std::to_string(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string planted = box.dir.file(".q-import." + id + "." + std::to_string(attempt));
      if (symlink(target.c_str(), planted.c_str()) != 0) _exit(125);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  });
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(box.history), "ls\n");
  EXPECT_EQ(read_file(target), "the planter's file\n");
  EXPECT_EQ(temporary_files(box.dir.path).size(), 100u);  // the planted links, left alone
}

}  // namespace
