// The temporary file and its removal on every way out.
#include "q-history/temp_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Names taken by runs killed outright are passed over this many times at most.
constexpr unsigned kTempNameAttempts = 100;

// For the exit and signal handlers. `temp_exists` changes only with the signals held back, so a
// handler never sees it half done.
volatile sig_atomic_t temp_exists = 0;
int temp_folder = -1;
char temp_name[kTempNameRoom];

constexpr int kCleanupSignals[] = {SIGBUS, SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void remove_on_exit() {
  remove_temp_file();
}

void remove_and_die(int signal_number) {
  if (temp_exists != 0) (void)unlinkat(temp_folder, temp_name, 0);
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered, and fatal, once the handler returns
}

void remove_on_every_way_out() {
  atexit(remove_on_exit);
  struct sigaction action {};
  action.sa_handler = remove_and_die;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kCleanupSignals) {
    struct sigaction before;
    // A signal ignored by whoever started the run stays ignored.
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

int create_temp_file(int folder, const char* stem, char separator, int flags) {
  remove_on_every_way_out();
  temp_folder = folder;
  for (unsigned attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    snprintf(temp_name, sizeof temp_name, "%s%ld%c%u", stem, static_cast<long>(getpid()), separator,
             attempt);
    hold_temp_file_signals(true);
    const int fd =
        openat(folder, temp_name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) temp_exists = 1;
    const int saved = errno;
    hold_temp_file_signals(false);
    if (fd >= 0) return fd;
    if (saved != EEXIST) {
      errno = saved;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

const char* temp_file_name() {
  return temp_name;
}

void hold_temp_file_signals(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kCleanupSignals)
    sigaddset(&set, signal_number);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void temp_file_renamed() {
  temp_exists = 0;
}

void remove_temp_file() {
  if (temp_exists != 0) (void)unlinkat(temp_folder, temp_name, 0);
  temp_exists = 0;
}
