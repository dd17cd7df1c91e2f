#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// True when `path` holds a 'q' or 'Q' where a word of a command begins: commands that name the
// path would then look like invocations of q.
bool could_start_q(const std::string& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if ((path[i] == 'q' || path[i] == 'Q') &&
        (i == 0 || std::string_view("/()@`{| \t").find(path[i - 1]) != std::string_view::npos))
      return true;
  }
  return false;
}

// True when every user may pass through each folder of `folder`'s real path.
bool every_user_passes(const std::string& folder) {
  std::error_code error;
  std::filesystem::path at = std::filesystem::canonical(folder, error);
  if (error) return false;
  for (;;) {
    struct stat info;
    if (stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (at == at.parent_path()) return true;
    at = at.parent_path();
  }
}

}  // namespace

std::string find_in_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string temp_base() {
  const char* given = getenv("TMPDIR");
  if (given == nullptr || *given == '\0' || could_start_q(given)) return "/tmp";
  return given;
}

std::string folder_every_user_reaches() {
  for (const std::string& base : {temp_base(), std::string("/tmp")}) {
    if (every_user_passes(base)) return base;
  }
  return "";
}

const std::string& binary_under_test() {
  static const std::string binary = [] {
    const char* given = getenv("Q_TEST_BINARY");
    if (given == nullptr || *given == '\0') return std::string(Q_BINARY);
    // Absolute, since a run may start in another folder.
    return std::filesystem::absolute(given).string();
  }();
  return binary;
}

const std::string& history_tool_under_test() {
  static const std::string binary = [] {
    if (!testing_another_binary()) return std::string(Q_HISTORY_BINARY);
    const std::filesystem::path beside =
        std::filesystem::path(binary_under_test()).parent_path() / "q-history";
    return std::filesystem::exists(beside) ? beside.string() : std::string(Q_HISTORY_BINARY);
  }();
  return binary;
}

bool testing_another_binary() {
  return binary_under_test() != Q_BINARY;
}

bool reports_c_library_error(const std::string& err, const std::string& context, int code) {
  if (err == context + ": " + strerror(code) + "\n") return true;
  const std::string start = context + ": ";
  return testing_another_binary() && err.size() > start.size() + 1 && err.starts_with(start) &&
         err.find('\n') == err.size() - 1;
}

const std::vector<std::string>& test_launcher() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> split;
    std::istringstream given(getenv("Q_TEST_LAUNCHER") != nullptr ? getenv("Q_TEST_LAUNCHER") : "");
    for (std::string word; given >> word;)
      split.push_back(word);
    return split;
  }();
  return words;
}

bool launched_by_qemu() {
  return !test_launcher().empty() &&
         std::string_view(last_path_component(test_launcher().front().c_str())).starts_with("qemu");
}

namespace {

// A user id below `below` that neither an account nor a group has.
uid_t unused_id_below(uid_t below) {
  uid_t id = below - 1;
  while (id > 1000 && (getpwuid(id) != nullptr || getgrgid(static_cast<gid_t>(id)) != nullptr))
    --id;
  return id;
}

}  // namespace

const UnprivilegedUser& unprivileged_user() {
  static const UnprivilegedUser user = [] {
    if (const passwd* nobody = getpwnam("nobody"))
      return UnprivilegedUser{nobody->pw_uid, nobody->pw_gid, "nobody"};
    const uid_t unused = unused_id_below(60000);
    return UnprivilegedUser{unused, static_cast<gid_t>(unused),
                            "user id " + std::to_string(unused)};
  }();
  return user;
}

uid_t unused_user_id() {
  static const uid_t id = [] {
    uid_t unused = unused_id_below(60000);
    if (unused == unprivileged_user().uid) unused = unused_id_below(unused);
    return unused;
  }();
  return id;
}

bool group_is_private_to(gid_t gid, uid_t uid) {
  const group* entry = getgrgid(gid);
  if (entry == nullptr) return false;
  std::vector<std::string> listed;
  for (char** name = entry->gr_mem; *name != nullptr; ++name)
    listed.emplace_back(*name);
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  size_t members = 0;
  size_t listed_found = 0;
  bool trusted = true;
  setpwent();
  while (const passwd* account = getpwent()) {
    const bool is_listed =
        std::find(listed.begin(), listed.end(), account->pw_name) != listed.end();
    if (account->pw_gid != gid && !is_listed) continue;
    trusted = trusted && (account->pw_uid == uid || account->pw_uid == 0);
    members += (account->pw_gid == gid) + is_listed;
    listed_found += is_listed;
  }
  endpwent();
  return trusted && members > 0 && listed_found == listed.size();
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void link_to_q(const std::string& path) {
  if (test_launcher().empty()) {
    if (symlink(binary_under_test().c_str(), path.c_str()) != 0)
      throw std::runtime_error("cannot link " + path);
    return;
  }
  // The script passes on the name it was started by, as the link would, and its arguments.
  std::vector<std::string> argv = launched_argv({"NAME"}, binary_under_test());
  argv.front() = find_in_path(argv.front());
  std::string script = "#!/bin/sh\nexec";
  for (const std::string& word : argv)
    script += " " + (word == "NAME" ? std::string("\"$0\"") : shell_quote(word));
  write_file(path, script + " \"$@\"\n");
  if (chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::vector<std::string> launched_argv(const std::vector<std::string>& argv,
                                       const std::string& binary) {
  if (test_launcher().empty()) return argv;
  std::vector<std::string> launched = test_launcher();
  if (launched_by_qemu() && !argv.empty()) launched.insert(launched.end(), {"-0", argv.front()});
  launched.push_back(binary);
  if (!argv.empty()) launched.insert(launched.end(), argv.begin() + 1, argv.end());
  return launched;
}

TempDir::TempDir(const std::string& base) {
  std::string pattern = base + "/hist-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

namespace {

#ifdef Q_DYNAMIC_BINARY
const char* const kMemcheckedBinary = Q_DYNAMIC_BINARY;
#else
const char* const kMemcheckedBinary = Q_BINARY;
#endif

// Valgrind, when the suite runs under it: every run of q then runs under memcheck too.
const char* valgrind_path() {
  const char* path = getenv("Q_TEST_VALGRIND");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The exit status of a child that could not become the unprivileged user, after a line on its
// standard error that begins with kNotUnprivileged.
constexpr int kCannotDropPrivileges = 125;
constexpr std::string_view kNotUnprivileged = "cannot run as ";

// Copies `file` into `folder`, runnable by every user; returns the copy's path.
std::string runnable_copy(const std::string& file, const TempDir& folder) {
  const std::string copy = folder.file(last_path_component(file.c_str()));
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  if (chmod(copy.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + copy);
  return copy;
}

// Appends what can be read from `fd` (non-blocking) to `read`, when there is one.
void drain(int fd, std::string* read) {
  if (fd < 0) return;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    read->append(buffer, static_cast<size_t>(got));
}

// A terminal's master side read while the child runs, and where what it reads goes.
struct Drained {
  int fd = -1;  ///< -1 for none
  std::string* read = nullptr;
};

// Waits for `pid`; meanwhile reads each of `terminals` (master sides) into its string, so that a
// child that writes more than a terminal holds is not blocked.
int wait_with_deadline(pid_t pid, double seconds, bool& timed_out,
                       const std::vector<Drained>& terminals = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<pollfd> watched;
  for (const Drained& terminal : terminals)
    if (terminal.fd >= 0) watched.push_back({terminal.fd, POLLIN, 0});
  const auto drain_all = [&] {
    for (const Drained& terminal : terminals)
      drain(terminal.fd, terminal.read);
  };
  int status = 0;
  for (;;) {
    drain_all();
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    if (!watched.empty()) {
      poll(watched.data(), watched.size(), 2);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  drain_all();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

[[noreturn]] void start_child(const Launch& launch, const std::string& out_path,
                              const std::string& err_path, char** argv, char** env) {
  const std::string in_path = launch.stdin_path.empty() ? "/dev/null" : launch.stdin_path;
  const int in = open(in_path.c_str(), O_RDONLY);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (int fd : {in, out, err})
    if (fd > 2) close(fd);
  if (launch.close_stderr) close(2);
  if (launch.close_stdin) close(0);
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
  if (launch.file_size_limit >= 0) {
    signal(SIGXFSZ, SIG_DFL);  // as after `ulimit -f` in a shell
    const rlimit limit{static_cast<rlim_t>(launch.file_size_limit),
                       static_cast<rlim_t>(launch.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (launch.memory_limit >= 0) {
    const rlimit limit{static_cast<rlim_t>(launch.memory_limit),
                       static_cast<rlim_t>(launch.memory_limit)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  }
  if (launch.unprivileged && geteuid() == 0) {
    const UnprivilegedUser& user = unprivileged_user();
    if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) {
      const std::string why =
          std::string(kNotUnprivileged) + user.name + ": " + strerror(errno) + "\n";
      (void)!write(STDERR_FILENO, why.data(), why.size());
      _exit(kCannotDropPrivileges);
    }
  }
  execve(launch.program.c_str(), argv, env);
  _exit(127);
}

// A pseudo-terminal in raw mode: its master side, non-blocking, and its slave side, both open.
struct Terminal {
  int master = -1;
  int slave = -1;
  std::string slave_path;
  ~Terminal() {
    for (int fd : {master, slave})
      if (fd >= 0) close(fd);
  }
};

// Opens `terminal`; false when the system has no pseudo-terminal to give.
bool open_terminal(Terminal& terminal) {
  terminal.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal.master < 0 || grantpt(terminal.master) != 0 || unlockpt(terminal.master) != 0)
    return false;
  const char* name = ptsname(terminal.master);
  if (name == nullptr) return false;
  terminal.slave_path = name;
  terminal.slave = open(name, O_RDWR | O_NOCTTY);
  termios settings{};
  if (terminal.slave < 0 || tcgetattr(terminal.slave, &settings) != 0) return false;
  cfmakeraw(&settings);
  // The child opens the slave side by its path; neither descriptor is passed on.
  return tcsetattr(terminal.slave, TCSANOW, &settings) == 0 &&
         fcntl(terminal.master, F_SETFL, O_NONBLOCK) == 0 &&
         fcntl(terminal.master, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(terminal.slave, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

RunResult run_program(const Launch& launch) {
  TempDir outputs;
  chmod(outputs.path.c_str(), 0777);  // an unprivileged child must still write its outputs
  Terminal terminal;
  Terminal out_terminal;
  if ((launch.stderr_on_terminal && !open_terminal(terminal)) ||
      (launch.stdout_on_terminal && !open_terminal(out_terminal))) {
    RunResult not_run;
    not_run.not_run = std::string("no pseudo-terminal: ") + strerror(errno);
    return not_run;
  }
  const std::string out_path = launch.stdout_on_terminal    ? out_terminal.slave_path
                               : launch.stdout_path.empty() ? outputs.file("out")
                                                            : launch.stdout_path;
  const std::string err_path =
      launch.stderr_on_terminal ? terminal.slave_path : outputs.file("err");
  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> env = launch.env;
  Launch launched = launch;
  const bool starts_q = launch.program == binary_under_test();
  // Both of the programs under test run through the launcher; only q under valgrind.
  const bool starts_program_under_test = starts_q || launch.program == history_tool_under_test();
  // Another user cannot reach the build tree, nor perhaps $TMPDIR: what it runs is copied.
  std::optional<TempDir> reachable;
  const bool drops_privileges = launch.unprivileged && geteuid() == 0;
  std::string memchecked = kMemcheckedBinary;
  if (drops_privileges) {
    const std::string base = folder_every_user_reaches();
    RunResult not_run;
    not_run.not_run = "no folder that every user can pass through: neither $TMPDIR nor /tmp";
    if (base.empty()) return not_run;
    reachable.emplace(base);
    if (chmod(reachable->path.c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
    launched.program = runnable_copy(launch.program, *reachable);
    if (under_valgrind()) memchecked = runnable_copy(memchecked, *reachable);
    for (std::string& setting : env) {
      if (setting == "SHELL=" FAKE_SHELL)
        setting = "SHELL=" + runnable_copy(FAKE_SHELL, *reachable);
    }
  }
  if (starts_program_under_test && !test_launcher().empty()) {
    argv = launched_argv(argv, launched.program);
    launched.program = find_in_path(test_launcher().front());
    if (launched.program.empty()) throw std::runtime_error("no launcher " + test_launcher()[0]);
  }
  const std::string valgrind_log = outputs.file("valgrind.log");
  // With a standard stream closed, valgrind's own log would take its descriptor: such runs go
  // without it. Nor does it watch another binary, nor one under a launcher.
  const char* valgrind = launch.close_stderr || launch.close_stdin ? nullptr : valgrind_path();
  if (valgrind != nullptr && starts_q && !testing_another_binary() && test_launcher().empty()) {
    // Valgrind starts the program under the name it is given: a link by the wanted name. It
    // goes to the dynamically linked build of q, since memcheck cannot watch the allocator of a
    // static one (nor tell the static C library's start-up from an error).
    const std::string name = argv.empty() ? "" : last_path_component(argv[0].c_str());
    if (!name.empty()) {
      const TempDir& links = reachable ? *reachable : outputs;
      const std::string link = links.file("bin/" + name);
      if (mkdir(links.file("bin").c_str(), 0755) != 0 ||
          symlink(memchecked.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot link " + link);
      launched.program = valgrind;
      argv.erase(argv.begin());
      argv.insert(argv.begin(), {"valgrind", "--quiet", "--error-exitcode=97", "--leak-check=no",
                                 "--log-file=" + valgrind_log, link});
      launched.timeout_seconds *= 10;
    }
  }
  // The sanitizers' settings pass through: the program never frees what it allocates, by design.
  for (const std::string& setting : sanitizer_settings())
    env.push_back(setting);
  std::vector<char*> argv_pointers = c_strings(argv);
  std::vector<char*> env_pointers = c_strings(env);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0)
    start_child(launched, out_path, err_path, argv_pointers.data(), env_pointers.data());
  RunResult result;
  result.status =
      wait_with_deadline(pid, launched.timeout_seconds, result.timed_out,
                         {{terminal.master, &result.err}, {out_terminal.master, &result.out}});
  if (launch.stdout_path.empty() && !launch.stdout_on_terminal) result.out = read_file(out_path);
  if (!launch.stderr_on_terminal) result.err = read_file(err_path);
  if (drops_privileges && result.status == kCannotDropPrivileges &&
      result.err.starts_with(kNotUnprivileged))
    result.not_run = result.err;
  const std::string memcheck_errors = read_file(valgrind_log);
  if (!memcheck_errors.empty()) ADD_FAILURE() << "memcheck:\n" << memcheck_errors;
  return result;
}

bool under_valgrind() {
  return valgrind_path() != nullptr;
}

RunResult Sandbox::run(const std::string& name, const std::vector<std::string>& args,
                       const std::string& input) const {
  return run_program(launch(name, args, input));
}

Launch Sandbox::launch(const std::string& name, const std::vector<std::string>& args,
                       const std::string& input) const {
  Launch launch;
  launch.argv.push_back(name);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  for (const auto& [key, value] : env)
    launch.env.push_back(key + "=" + value);
  const std::string input_path = dir.file("stdin");
  write_file(input_path, input);
  launch.stdin_path = input_path;
  return launch;
}

std::string Sandbox::history_in_folder(const std::string& content, mode_t mode) const {
  const std::string folder = dir.file("folder");
  if (mkdir(folder.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + folder);
  const std::string path = folder + "/history";
  write_file(path, content);
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
  return path;
}

std::vector<std::vector<std::string>> Sandbox::shell_starts() const {
  std::vector<std::vector<std::string>> starts;
  std::vector<std::string> current;
  std::string entry;
  bool in_entry = false;
  for (char c : read_file(shell_log)) {
    if (c == '\0') {
      current.push_back(entry);
      entry.clear();
      in_entry = false;
    } else if (c == '\n' && !in_entry) {
      starts.push_back(current);
      current.clear();
    } else {
      entry += c;
      in_entry = true;
    }
  }
  return starts;
}

Arguments::Arguments(std::vector<std::string> args) : strings(std::move(args)) {
  strings.insert(strings.begin(), "q");
  for (std::string& s : strings)
    argv.push_back(s.data());
  decode_program_name(invocation, argv[0]);
  classify_arguments(invocation, static_cast<int>(argv.size()), argv.data());
}

std::string visible(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      shown += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }
  }
  return shown;
}

std::string regex_quote(const std::string& text) {
  std::string quoted;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

std::map<std::string, long> line_counts(const std::string& content) {
  std::map<std::string, long> counts;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    ++counts[content.substr(start, end - start)];
    start = end + 1;
  }
  return counts;
}

std::vector<std::string> sanitizer_settings() {
  std::vector<std::string> settings;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = getenv(name)) settings.push_back(std::string(name) + "=" + value);
  }
  return settings;
}

std::vector<SearchTier> runnable_search_tiers() {
  std::vector<SearchTier> tiers;
  for (SearchTier tier : {SearchTier::plain, SearchTier::sse2, SearchTier::avx2}) {
    if (search_tier_runs_here(tier)) tiers.push_back(tier);
  }
  return tiers;
}

std::string search_tier_name(SearchTier tier) {
  switch (tier) {
    case SearchTier::plain:
      return "plain";
    case SearchTier::sse2:
      return "SSE2";
    case SearchTier::avx2:
      return "AVX2";
  }
  return "unknown";
}

std::vector<ByteSearch> runnable_byte_searches() {
  std::vector<ByteSearch> searches;
  for (ByteSearch search : {ByteSearch::words, ByteSearch::sse2, ByteSearch::library}) {
    if (byte_search_runs_here(search)) searches.push_back(search);
  }
  return searches;
}

std::string byte_search_name(ByteSearch search) {
  switch (search) {
    case ByteSearch::library:
      return "memrchr";
    case ByteSearch::words:
      return "words";
    case ByteSearch::sse2:
      return "SSE2 bytes";
  }
  return "unknown";
}

std::vector<SearchSetting> runnable_search_settings() {
  std::vector<SearchSetting> settings;
  for (SearchTier tier : runnable_search_tiers())
    settings.push_back({tier, best_byte_search()});
  for (ByteSearch search : runnable_byte_searches()) {
    if (search != best_byte_search()) settings.push_back({best_search_tier(), search});
  }
  return settings;
}

std::string search_setting_name(const SearchSetting& setting) {
  return search_tier_name(setting.tier) + " search with " + byte_search_name(setting.bytes);
}

pid_t start_program(Launch launch, const std::function<void()>& set_up) {
  for (const std::string& setting : sanitizer_settings())
    launch.env.push_back(setting);
  // Through the launcher (an emulator) where there is one, as run_program starts it.
  if (!test_launcher().empty()) {
    launch.argv = launched_argv(launch.argv, launch.program);
    launch.program = find_in_path(launch.argv.front());
  }
  std::vector<char*> argv;
  for (std::string& a : launch.argv)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : launch.env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    set_up();
    execve(launch.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}
