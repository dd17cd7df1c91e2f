// Appending one whole line to a shared file.
#include "core/append.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(Q_HAVE_NANOSLEEP)
#include <time.h>
#else
#include <poll.h>
#endif

#include <cerrno>

void pause_for(unsigned microseconds) {
#if defined(Q_HAVE_NANOSLEEP)
  timespec left{0, static_cast<long>(microseconds) * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
#else
  (void)poll(nullptr, 0, static_cast<int>((microseconds + 999) / 1000));
#endif
}

void wait_for_write_in_progress(int fd) {
#if defined(__linux__) && defined(Q_HAVE_SEEK_HOLE)
  // Seeking for a hole takes the file's lock on Linux file systems, and so waits for a write in
  // progress to end.
  (void)lseek(fd, 0, SEEK_HOLE);
#else
  (void)fd;
#endif
}

void pause_for_writer(int fd, unsigned microseconds) {
  wait_for_write_in_progress(fd);
  pause_for(microseconds);
}

namespace {

// Signals that a fault raises, never held off, and SIGXFSZ, which is ignored instead.
constexpr int kNeverHeld[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGXFSZ};

// What hold_signals changed, for let_signals_through to put back.
struct HeldSignals {
  sigset_t mask;
  struct sigaction size_limit;
};

// Holds off every signal but those that a fault raises (they cannot wait), so that none ends the
// run between a part of a line reaching the file and its take-back: they are delivered after.
// SIGXFSZ, which a write past the file size limit raises, is ignored instead: the write then
// fails with EFBIG, and the part is taken back.
HeldSignals hold_signals() {
  HeldSignals held;
  sigset_t all;
  sigfillset(&all);
  for (const int signal_number : kNeverHeld)
    sigdelset(&all, signal_number);
  sigprocmask(SIG_BLOCK, &all, &held.mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &held.size_limit);
  return held;
}

void let_signals_through(const HeldSignals& held, int error) {
  // A SIGXFSZ that a caller's mask kept pending is dropped by ignoring it once more.
  if (error == EFBIG) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
  }
  sigaction(SIGXFSZ, &held.size_limit, nullptr);
  sigprocmask(SIG_SETMASK, &held.mask, nullptr);
}

bool write_or_take_back(int fd, const char* data, size_t size) {
  size_t done = 0;
  off_t start = -1;
  while (done < size) {
    const ssize_t wrote = write(fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int saved = errno;
      struct stat info;
      if (done > 0 && fstat(fd, &info) == 0 && info.st_size == start + static_cast<off_t>(done))
        (void)!ftruncate(fd, start);
      errno = wrote == 0 ? ENOSPC : saved;
      return false;
    }
    if (done == 0) start = lseek(fd, 0, SEEK_CUR) - wrote;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

bool write_at_end(int fd, const char* data, size_t size) {
  const HeldSignals held = hold_signals();
  const bool written = write_or_take_back(fd, data, size);
  const int error = written ? 0 : errno;
  let_signals_through(held, error);
  if (!written) errno = error;
  return written;
}

// A write in progress grows the file a page at a time, so its unfinished line is visible for a
// moment: a size that held still across a pause is a line that nobody is finishing.
bool file_ends_inside_line(int fd) {
  for (int attempt = 0; attempt < kUnfinishedLineChecks; ++attempt) {
    struct stat before;
    struct stat after;
    char last = '\n';
    if (fstat(fd, &before) != 0 || before.st_size == 0) return false;
    if (pread(fd, &last, 1, before.st_size - 1) != 1 || last == '\n') return false;
    pause_for_writer(fd, kUnfinishedLinePauseMicroseconds);
    if (fstat(fd, &after) != 0 || after.st_size == before.st_size) return true;
  }
  return true;
}

bool append_line(int fd, char* block, size_t length) {
  block[length + 1] = '\n';
  const bool newline_first = file_ends_inside_line(fd);
  block[0] = '\n';
  return newline_first ? write_at_end(fd, block, length + 2)
                       : write_at_end(fd, block + 1, length + 1);
}
