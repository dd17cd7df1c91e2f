// q-history record --serve: the recorder of one interactive shell, and the requests it answers.
#include "q-history/recorder.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(Q_HAVE_PIDFD_OPEN)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/trust.h"
#include "q-history/record.h"

namespace {

constexpr size_t kRequestFields = 9;

const char* set_or_null(std::string_view field) {
  return field.empty() ? nullptr : field.data();
}

bool is_digit(unsigned char byte) {
  return byte >= '0' && byte <= '9';
}

// The process id in `text`, decimal and above 0; 0 for anything else.
pid_t parse_pid(const char* text) {
  const std::string_view digits(text);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size() || value > INT_MAX) return 0;
  return static_cast<pid_t>(value);
}

// The files of the recorder: the folder and its two FIFOs.
struct Meeting {
  char folder[PATH_MAX];
  char in[PATH_MAX + 8];
  char out[PATH_MAX + 8];
};

void remove_meeting(const Meeting& meeting) {
  unlink(meeting.in);
  unlink(meeting.out);
  rmdir(meeting.folder);
}

// Whether the folders down to `base` pass the trust rule: where another user could rename the
// meeting's folder, that user could put FIFOs of their own in its place and read the lines.
bool is_trusted_base(const char* base) {
  char probe[PATH_MAX];
  const int size = snprintf(probe, sizeof probe, "%s/q-recorder", base);
  if (size < 0 || static_cast<size_t>(size) >= sizeof probe) return false;
  TrustedFolder folder;
  WalkFailure failure;
  if (!open_trusted_folder(probe, false, folder, failure)) return false;
  close(folder.fd);
  free(folder.leaf);
  return true;
}

// Makes the private folder and its FIFOs under $TMPDIR (an absolute one that passes the trust
// rule), else under /tmp when that passes it.
bool make_meeting(Meeting& meeting) {
  const char* base = getenv("TMPDIR");
  if (base == nullptr || base[0] != '/' || !is_trusted_base(base)) {
    base = "/tmp";
    if (!is_trusted_base(base)) return false;
  }
  const int size = snprintf(meeting.folder, sizeof meeting.folder, "%s/q-recorder.XXXXXX", base);
  if (size < 0 || static_cast<size_t>(size) + 5 >= sizeof meeting.folder) return false;
  if (mkdtemp(meeting.folder) == nullptr) return false;
  snprintf(meeting.in, sizeof meeting.in, "%s/in", meeting.folder);
  snprintf(meeting.out, sizeof meeting.out, "%s/out", meeting.folder);
  if (mkfifo(meeting.in, 0600) == 0 && mkfifo(meeting.out, 0600) == 0) return true;
  remove_meeting(meeting);
  return false;
}

// Every descriptor from 3 on: the shell's own, which the recorder must not keep open.
void close_inherited() {
#if defined(Q_HAVE_CLOSEFROM)
  closefrom(3);
#else
  long last = sysconf(_SC_OPEN_MAX);
  if (last < 0 || last > 65536) last = 65536;
  for (int fd = 3; fd < last; ++fd)
    close(fd);
#endif
}

// A watch on the shell's process: a descriptor that turns readable when it ends, where the
// system has one; else -1, and the recorder looks once a second.
int watch_process(pid_t pid) {
#if defined(Q_HAVE_PIDFD_OPEN)
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

struct Recorder {
  pid_t shell;
  EntryForm form;
  int watch;  // -1 without one
  int in;     // read end of `in`, non-blocking
  int out;    // write end of `out`, non-blocking
};

// Waits until `fd` is ready for `events`; false once the shell has ended.
bool wait_for(const Recorder& recorder, int fd, short events) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {recorder.watch, POLLIN, 0}};
    const int count = poll(fds, recorder.watch >= 0 ? 2 : 1, recorder.watch >= 0 ? -1 : 1000);
    if (count < 0 && errno != EINTR) return false;
    if (recorder.watch >= 0 ? (fds[1].revents != 0)
                            : (kill(recorder.shell, 0) != 0 && errno == ESRCH))
      return false;
    if (count > 0 && fds[0].revents != 0) return true;
  }
}

// Writes the whole reply; false when the shell ended or stopped reading.
bool send_reply(const Recorder& recorder, const ByteBuffer& reply) {
  size_t done = 0;
  while (done < reply.size) {
    const ssize_t wrote = write(recorder.out, reply.data + done, reply.size - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote < 0 && errno == EAGAIN) {
      if (!wait_for(recorder, recorder.out, POLLOUT)) return false;
    } else if (wrote < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Answers requests until the shell ends or the exchange breaks.
void serve(const Recorder& recorder) {
  ByteBuffer input{};
  ByteBuffer reply{};
  for (;;) {
    if (!wait_for(recorder, recorder.in, POLLIN)) break;
    reserve_bytes(input, 65536);
    const ssize_t got = read(recorder.in, input.data + input.size, input.capacity - input.size);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;
    input.size += static_cast<size_t>(got);
    size_t used = 0;
    RecorderRequest request;
    while (size_t taken = parse_recorder_request({input.data + used, input.size - used}, request)) {
      answer_request(request, recorder.form, reply);
      used += taken;
    }
    memmove(input.data, input.data + used, input.size - used);
    input.size -= used;
    if (reply.size == 0) continue;
    if (!send_reply(recorder, reply)) break;
    reply.size = 0;
  }
  free(input.data);
  free(reply.data);
}

// The recorder, in the process left behind: opens the FIFOs, tells the shell where they are and
// serves it. Setting up, it says nothing: the shell records each line itself then.
int run_recorder(pid_t shell, EntryForm form, const Meeting& meeting) {
  // Out of the terminal's session: no signal from the keyboard, no stop for writing to it.
  setsid();
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  // No folder kept busy: a file named from the shell's folder is the shell's to record.
  const bool moved = chdir("/") == 0;
  close_inherited();
  Recorder recorder{shell, form, watch_process(shell), -1, -1};
  recorder.in = open(meeting.in, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Held open for writing too, so that the shell closing its end is no end of the input.
  const int in_held = open(meeting.in, O_WRONLY | O_CLOEXEC);
  // A reader for the moment of the open only: a write without the shell reading then fails.
  const int out_reader = open(meeting.out, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  recorder.out = open(meeting.out, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (out_reader >= 0) close(out_reader);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const bool ready = moved && recorder.in >= 0 && in_held >= 0 && recorder.out >= 0 && null >= 0 &&
                     (kill(shell, 0) == 0 || errno != ESRCH);
  if (ready) {
    char line[PATH_MAX + 32];
    const int size =
        snprintf(line, sizeof line, "%ld %s\n", static_cast<long>(getpid()), meeting.folder);
    if (size > 0) (void)write_all(STDOUT_FILENO, line, static_cast<size_t>(size));
  }
  // The shell's command substitution ends when standard output closes.
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
  }
  if (ready) serve(recorder);
  remove_meeting(meeting);
  return 0;
}

}  // namespace

size_t parse_recorder_request(std::string_view input, RecorderRequest& request) {
  std::string_view* const fields[kRequestFields] = {
      &request.sequence,    &request.quiet, &request.history, &request.q_history, &request.secrets,
      &request.config_home, &request.home,  &request.umask,   &request.entry};
  size_t at = 0;
  for (std::string_view* field : fields) {
    const size_t end = input.find('\0', at);
    if (end == std::string_view::npos) return 0;
    *field = {input.data() + at, end - at};
    at = end + 1;
  }
  return at;
}

bool line_of_listing(std::string_view listing, std::string_view& line) {
  size_t end = listing.size();
  while (end > 0 && listing[end - 1] == '\n')
    --end;
  size_t at = 0;
  while (at < end && listing[at] == ' ')
    ++at;
  size_t digits_end = at;
  while (digits_end < end && is_digit(static_cast<unsigned char>(listing[digits_end])))
    ++digits_end;
  // The number, then a mark (a blank, or * for an entry changed) and a blank.
  if (digits_end == at || end - digits_end < 2 || listing[digits_end + 1] != ' ') return false;
  line = {listing.data() + digits_end + 2, end - digits_end - 2};
  return true;
}

bool parse_umask(std::string_view text, mode_t& mask) {
  if (!text.empty() && text.back() == '\n') text = {text.data(), text.size() - 1};
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
  if (error != std::errc{} || end != text.data() + text.size() || value > 0777) return false;
  mask = static_cast<mode_t>(value);
  return true;
}

Environment environment_of_request(const RecorderRequest& request) {
  Environment environment{};
  environment.history =
      history_path_from(set_or_null(request.history), set_or_null(request.q_history));
  environment.config_home = set_or_null(request.config_home);
  environment.home = set_or_null(request.home);
  environment.secrets = set_or_null(request.secrets);
  return environment;
}

bool names_relative_file(const Environment& environment) {
  const char* const history = environment.history;
  if (history != nullptr && history[0] != '\0' && history[0] != '/') return true;
  // The words file is under HOME unless the config home is an absolute path.
  const char* const config_home = environment.config_home;
  const char* const home = environment.home;
  const bool under_home = config_home == nullptr || config_home[0] != '/';
  return under_home && home != nullptr && home[0] != '\0' && home[0] != '/';
}

void append_reply(ByteBuffer& reply, std::string_view sequence, char status, bool send_line,
                  std::string_view line) {
  append_bytes(reply, sequence.data(), sequence.size());
  const char head[] = {' ', status, ' ', send_line ? '=' : '-', '\n'};
  append_bytes(reply, head, sizeof head);
  if (send_line) append_bytes(reply, line.data(), line.size());
  append_byte(reply, '\0');
}

void answer_request(const RecorderRequest& request, EntryForm form, ByteBuffer& reply) {
  mode_t mask = 0;
  std::string_view line = request.entry;
  if (!parse_umask(request.umask, mask)) {
    append_reply(reply, request.sequence, kBadRequest, false, {});
    return;
  }
  if (form == EntryForm::kLine) {
    // As `q-history record -- LINE` takes it.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  } else if (!line_of_listing(request.entry, line)) {
    append_reply(reply, request.sequence, kNotAnEntry, false, {});
    return;
  }
  const Environment environment = environment_of_request(request);
  const bool left_out = is_left_out_of_history(line);
  if (!left_out && names_relative_file(environment)) {
    append_reply(reply, request.sequence, kShellRecords, false, {});
    return;
  }
  int status = 0;
  if (!left_out) {
    umask(mask);
    // Held back as the shell holds back a per-line record's messages after a first failure.
    const int saved = request.quiet == "1" ? dup(STDERR_FILENO) : -1;
    if (saved >= 0) {
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
      }
    }
    char* const block = static_cast<char*>(alloc_or_die(line.size() + 2));
    memcpy(block + 1, line.data(), line.size());
    status = record_line(block, line.size(), environment);
    free(block);
    if (saved >= 0) {
      dup2(saved, STDERR_FILENO);
      close(saved);
    }
  }
  const bool send_line = form == EntryForm::kListing && line.find('\n') == std::string_view::npos &&
                         line.size() <= kLongestRepliedLine;
  append_reply(reply, request.sequence, static_cast<char>('0' + status), send_line, line);
}

int run_record_command(int argc, char** argv, const Environment& environment) {
  if (argc == 2 && strcmp(argv[0], "--serve") == 0)
    return serve_shell(argv[1], EntryForm::kListing);
  if (argc == 2 && strcmp(argv[0], "--serve-lines") == 0)
    return serve_shell(argv[1], EntryForm::kLine);
  return run_record(argc, argv, environment);
}

int serve_shell(const char* pid_text, EntryForm form) {
  const pid_t shell = parse_pid(pid_text);
  if (shell == 0) {
    report(message::kRecordUsage);
    return 2;
  }
  Meeting meeting;
  if (!make_meeting(meeting)) return 1;
  const pid_t child = fork();
  if (child < 0) {
    remove_meeting(meeting);
    return 1;
  }
  if (child > 0) return 0;
  _exit(run_recorder(shell, form, meeting));
}
