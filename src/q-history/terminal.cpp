// The terminal's echo off for one line, and back however the run ends.
#include "q-history/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "q-history/ending.h"

namespace {

// The room read at a time; a longer line takes several reads.
constexpr size_t kLineRoom = 256;

// For the clean-up and the stop handlers. `settings_changed` changes only with the ending
// signals held back.
volatile sig_atomic_t settings_changed = 0;
int terminal = -1;
termios settings_before;
termios settings_unseen;

void restore_settings() {
  if (settings_changed != 0) (void)tcsetattr(terminal, TCSANOW, &settings_before);
}

// Ctrl-Z: the settings as they were while the shell has the terminal, then the stop itself;
// once continued (or not stopped at all, in a process group that no shell controls), the echo
// goes off again.
void stop_with_settings_restored(int signal_number) {
  const int saved = errno;
  restore_settings();
  signal(signal_number, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(signal_number);  // stops here until continued
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  struct sigaction again {};
  again.sa_handler = stop_with_settings_restored;
  again.sa_flags = SA_RESTART;
  sigemptyset(&again.sa_mask);
  sigaction(signal_number, &again, nullptr);
  if (settings_changed != 0) (void)tcsetattr(terminal, TCSANOW, &settings_unseen);
  errno = saved;
}

}  // namespace

bool read_line_unseen(int fd, std::string_view prompt, ByteBuffer& line) {
  clean_up_on_every_way_out(restore_settings);
  termios before;
  if (tcgetattr(fd, &before) != 0) return false;
  termios unseen = before;
  unseen.c_lflag &= ~tcflag_t(ECHO);
  unseen.c_lflag |= ECHONL;
  struct sigaction stop_before {};
  hold_ending_signals(true);
  terminal = fd;
  settings_before = before;
  settings_unseen = unseen;
  settings_changed = 1;
  // What was typed before the echo went off has shown already: it is dropped.
  const bool hidden = tcsetattr(fd, TCSAFLUSH, &unseen) == 0;
  // Ctrl-Z is caught unless ignored (by a shell without job control, say).
  const bool stops =
      sigaction(SIGTSTP, nullptr, &stop_before) == 0 && stop_before.sa_handler != SIG_IGN;
  if (stops) {
    struct sigaction action {};
    action.sa_handler = stop_with_settings_restored;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
  }
  hold_ending_signals(false);
  // Only now, so that nothing typed after it can show or be dropped.
  if (hidden) (void)write_all(STDERR_FILENO, prompt.data(), prompt.size());
  bool ended = false;
  while (hidden && !ended) {
    reserve_bytes(line, kLineRoom);
    const ssize_t got = read(fd, line.data + line.size, line.capacity - line.size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line.size += size_t(got);
    ended = line.data[line.size - 1] == '\n';
  }
  const int saved = errno;
  hold_ending_signals(true);
  restore_settings();
  settings_changed = 0;
  if (stops) sigaction(SIGTSTP, &stop_before, nullptr);
  hold_ending_signals(false);
  if (!ended) {
    errno = saved;
    return false;
  }
  --line.size;
  return true;
}
