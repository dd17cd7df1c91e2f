// Helpers shared by the tests: temporary folders, files, and runs of the real binary.
#pragma once

#include <sys/types.h>

#include <functional>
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

/// Where $PATH finds `program` (itself when it holds a slash); empty when nowhere.
std::string find_in_path(const std::string& program);

/// True when `err` is the one line `context`: strerror(code). The C library of another binary
/// may word it its own way (musl's ENOMEM is "Out of memory"): then any text stands for it.
bool reports_c_library_error(const std::string& err, const std::string& context, int code);

/// `text` quoted for a POSIX shell: one word, whatever its bytes.
std::string shell_quote(const std::string& text);
/// Makes `path` start the q under test by the name of its last component, as a program in a
/// folder on PATH: a symbolic link to it, or a script that starts it through the launcher.
void link_to_q(const std::string& path);

/// The user a run as root drops to (Launch::unprivileged): `nobody`, or else a user id that no
/// account has, in a group of the same number.
struct UnprivilegedUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};
const UnprivilegedUser& unprivileged_user();
/// A user id, other than the unprivileged user's, that no account has; the same as a group.
uid_t unused_user_id();
/// True when the trust rule takes group `gid` for the private group of user `uid`, as the
/// system's databases tell: it has a member, and each is that user or root (by primary group, or
/// listed by name). For tests whose outcome depends on the machine's accounts.
bool group_is_private_to(gid_t gid, uid_t uid);

/// The q binary the end-to-end tests start: $Q_TEST_BINARY, or else the one built with them.
const std::string& binary_under_test();
/// The q-history the end-to-end tests start: the one beside $Q_TEST_BINARY where it has one,
/// else the one built with the tests.
const std::string& history_tool_under_test();
/// True when $Q_TEST_BINARY names another q than the one built with the tests.
bool testing_another_binary();
/// The command prefix q is started with: $Q_TEST_LAUNCHER's words (an emulator, say), or none.
const std::vector<std::string>& test_launcher();
/// True when q runs under qemu-user, which accepts but does not apply RLIMIT_AS.
bool launched_by_qemu();
/// The argument vector that starts `binary` (a q) as `argv`: through the launcher when there is
/// one (with qemu's -0, so that q still sees its name), else `argv` itself.
std::vector<std::string> launched_argv(const std::vector<std::string>& argv,
                                       const std::string& binary);

/// Every search tier that runs on this machine, the plain one first.
std::vector<SearchTier> runnable_search_tiers();
/// The tier's name, for traces.
std::string search_tier_name(SearchTier tier);

/// Every byte search that runs in this build.
std::vector<ByteSearch> runnable_byte_searches();
/// The byte search's name, for traces.
std::string byte_search_name(ByteSearch search);

/// Each tier that runs here with the preferred byte search, then each other byte search that
/// runs here with the best tier: every search path the scan can take on this machine.
std::vector<SearchSetting> runnable_search_settings();
/// The setting's name, for traces.
std::string search_setting_name(const SearchSetting& setting);

/// `bytes` with every byte outside printable ASCII, and the backslash, as \xNN: one to one.
std::string visible(const std::string& bytes);
/// `text` as a regular expression that matches exactly it (for death tests).
std::string regex_quote(const std::string& text);
/// How often each line occurs in `content` (a last line without its newline counts too).
std::map<std::string, long> line_counts(const std::string& content);
/// The sanitizers' settings in the tests' environment, as NAME=value, for a clean environment.
std::vector<std::string> sanitizer_settings();

/// The folder the tests make their temporary folders in: $TMPDIR, or /tmp where $TMPDIR is unset
/// or its path holds a byte that could start an invocation of q (a 'q' or 'Q' after a slash,
/// say), since the tests write such paths into the commands of their histories.
std::string temp_base();
/// temp_base() where every user can pass through all its folders, else /tmp where they can
/// there; empty when neither: for files that a run as another user must reach.
std::string folder_every_user_reaches();

/// A fresh folder under `base` (temp_base() by default), removed with everything in it at
/// destruction.
struct TempDir {
  explicit TempDir(const std::string& base = temp_base());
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
  std::string not_run;  ///< why the program was not started as asked; empty when it was
};

/// How to start the program: its argument vector (argv[0] included), its whole environment,
/// and what its standard input reads (a file to open; /dev/null when empty).
struct Launch {
  std::string program = binary_under_test();  ///< q is started through the launcher, if any
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string stdin_path;
  std::string stdout_path;    ///< where standard output goes; a temporary file when empty
  bool close_stderr = false;  ///< start with standard error closed
  bool close_stdin = false;   ///< start with standard input closed
  /// Standard error on a pseudo-terminal in raw mode (bytes pass as written), read into
  /// RunResult::err; RunResult::not_run tells why none could be had.
  bool stderr_on_terminal = false;
  /// Standard output on a pseudo-terminal of its own, in raw mode, read into RunResult::out.
  bool stdout_on_terminal = false;
  std::string cwd;            ///< folder to start in; the current one when empty
  long file_size_limit = -1;  ///< RLIMIT_FSIZE for the program, SIGXFSZ at its default
  long memory_limit = -1;     ///< RLIMIT_AS for the program: its address space in bytes
  /// When started as root, run as an unprivileged user, with the program (and the fake shell)
  /// copied where that user can reach them; RunResult::not_run tells why it could not be.
  bool unprivileged = false;
  double timeout_seconds = 20;
};

RunResult run_program(const Launch& launch);

/// Starts `launch.program` with `launch.argv` and `launch.env` (the sanitizers' settings added),
/// through the launcher where there is one, and does not wait for it; `set_up` runs in the child
/// before the exec, to arrange its standard streams. The rest of `launch` is not used.
pid_t start_program(Launch launch, const std::function<void()>& set_up);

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

/// An invocation decoded from the name "q" and classified from `args`; owns the strings.
struct Arguments {
  explicit Arguments(std::vector<std::string> args);
  std::vector<std::string> strings;
  std::vector<char*> argv;
  Invocation invocation{};
};

/// A history file holding `content` in a fresh folder.
struct HistoryFile {
  TempDir dir;
  std::string path = dir.file("history");
  explicit HistoryFile(const std::string& content) { write_file(path, content); }
};

/// A temporary history file, a fake shell log and an environment that points at both.
struct Sandbox {
  Sandbox() = default;
  /// A sandbox in a fresh folder under `base`.
  explicit Sandbox(const std::string& base) : dir(base) {}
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
  /// Makes the folder "folder" (mode 0700) holding "history" with `content` and `mode`, not the
  /// sandbox's own history; returns the file's path.
  std::string history_in_folder(const std::string& content, mode_t mode) const;
};
