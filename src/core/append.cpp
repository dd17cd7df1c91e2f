// Appending one whole line to a shared file.
#include "core/append.h"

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

bool write_at_end(int fd, const char* data, size_t size) {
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
