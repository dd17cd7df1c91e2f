#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

TempDir::TempDir() {
  // The name must not put a 'q' right after a slash: commands naming these paths would then
  // look like invocations of q.
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/hist-test-XXXXXX";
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

int wait_with_deadline(pid_t pid, double seconds, bool& timed_out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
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
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(launch.file_size_limit),
                       static_cast<rlim_t>(launch.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (launch.memory_limit >= 0) {
    const rlimit limit{static_cast<rlim_t>(launch.memory_limit),
                       static_cast<rlim_t>(launch.memory_limit)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  }
  if (launch.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
  execve(launch.program.c_str(), argv, env);
  _exit(127);
}

}  // namespace

RunResult run_program(const Launch& launch) {
  TempDir outputs;
  chmod(outputs.path.c_str(), 0777);  // an unprivileged child must still write its outputs
  const std::string out_path =
      launch.stdout_path.empty() ? outputs.file("out") : launch.stdout_path;
  const std::string err_path = outputs.file("err");
  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> env = launch.env;
  Launch launched = launch;
  const std::string valgrind_log = outputs.file("valgrind.log");
  // With a standard stream closed, valgrind's own log would take its descriptor: such runs go
  // without it.
  const char* valgrind = launch.close_stderr || launch.close_stdin ? nullptr : valgrind_path();
  if (valgrind != nullptr && launch.program == Q_BINARY) {
    // Valgrind starts the program under the name it is given: a link by the wanted name. It
    // goes to the dynamically linked build of q, since memcheck cannot watch the allocator of a
    // static one (nor tell the static C library's start-up from an error).
    const std::string name = argv.empty() ? "" : last_path_component(argv[0].c_str());
    if (!name.empty()) {
      const std::string link = outputs.file("bin/" + name);
      if (mkdir(outputs.file("bin").c_str(), 0755) != 0 ||
          symlink(kMemcheckedBinary, link.c_str()) != 0)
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
  result.status = wait_with_deadline(pid, launched.timeout_seconds, result.timed_out);
  if (launch.stdout_path.empty()) result.out = read_file(out_path);
  result.err = read_file(err_path);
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
  decode_program_name(state, argv[0]);
  classify_arguments(state, static_cast<int>(argv.size()), argv.data());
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
