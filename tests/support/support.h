// Helpers shared by the tests: temporary folders, files, and runs of the real binary.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "q.h"

/// Arguments after the program name.
using Args = std::vector<std::string>;
/// The argument vectors a fake shell was started with, one per start.
using Starts = std::vector<std::vector<std::string>>;

/// The name the fake shell is started under: the last component of its path.
inline const std::string kFakeShellName = last_path_component(FAKE_SHELL);

/// Every search tier that runs on this machine, the plain one first.
std::vector<SearchTier> runnable_search_tiers();
/// The tier's name, for traces.
std::string search_tier_name(SearchTier tier);
/// Forces a search tier for the scope's lifetime, then restores the one in use before.
class ForcedSearchTier {
 public:
  explicit ForcedSearchTier(SearchTier tier) : previous_(current_search_tier()) {
    force_search_tier(tier);
  }
  ~ForcedSearchTier() { force_search_tier(previous_); }
  ForcedSearchTier(const ForcedSearchTier&) = delete;
  ForcedSearchTier& operator=(const ForcedSearchTier&) = delete;

 private:
  SearchTier previous_;
};

/// `bytes` with every byte outside printable ASCII, and the backslash, as \xNN: one to one.
std::string visible(const std::string& bytes);
/// `text` as a regular expression that matches exactly it (for death tests).
std::string regex_quote(const std::string& text);
/// How often each line occurs in `content` (a last line without its newline counts too).
std::map<std::string, long> line_counts(const std::string& content);
/// The sanitizers' settings in the tests' environment, as NAME=value, for a clean environment.
std::vector<std::string> sanitizer_settings();

/// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

/// What one run of a program left behind.
struct RunResult {
  int status = -1;  ///< exit status, or 128 + signal number
  bool timed_out = false;
  std::string out;
  std::string err;
};

/// How to start the program: its argument vector (argv[0] included), its whole environment,
/// and what its standard input reads (a file to open; /dev/null when empty).
struct Launch {
  std::string program = Q_BINARY;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string stdin_path;
  std::string stdout_path;    ///< where standard output goes; a temporary file when empty
  bool close_stderr = false;  ///< start with standard error closed
  bool close_stdin = false;   ///< start with standard input closed
  std::string cwd;            ///< folder to start in; the current one when empty
  long file_size_limit = -1;  ///< RLIMIT_FSIZE for the program, with SIGXFSZ ignored
  long memory_limit = -1;     ///< RLIMIT_AS for the program: its address space in bytes
  bool as_nobody = false;     ///< when started as root, drop to an unprivileged user first
  double timeout_seconds = 20;
};

RunResult run_program(const Launch& launch);

/// True when the tests and q are built with AddressSanitizer.
constexpr bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

/// True when the suite runs under valgrind (tests/memcheck sets Q_TEST_VALGRIND); run_program
/// then starts q under memcheck too, and reports any error it finds as a test failure.
bool under_valgrind();

/// A run state decoded from the name "q" and classified from `args`; owns the strings.
struct Arguments {
  explicit Arguments(std::vector<std::string> args);
  std::vector<std::string> strings;
  std::vector<char*> argv;
  RunState state{};
};

/// A history file holding `content` in a fresh folder.
struct HistoryFile {
  TempDir dir;
  std::string path = dir.file("history");
  explicit HistoryFile(const std::string& content) { write_file(path, content); }
};

/// A temporary history file, a fake shell log and an environment that points at both.
struct Sandbox {
  TempDir dir;
  std::string history = dir.file("history");
  std::string shell_log = dir.file("shell.log");
  std::map<std::string, std::string> env = {
      {"history", history}, {"SHELL", FAKE_SHELL}, {"FAKE_SHELL_LOG", shell_log}};

  /// Runs q under `name` with `args`; `input` becomes its standard input.
  RunResult run(const std::string& name, const std::vector<std::string>& args = {},
                const std::string& input = "") const;
  /// How `run` would start q, for callers that change more of it.
  Launch launch(const std::string& name, const std::vector<std::string>& args = {},
                const std::string& input = "") const;
  /// The argument vectors the fake shell was started with, one per start.
  std::vector<std::vector<std::string>> shell_starts() const;
};
