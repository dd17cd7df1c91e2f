// The history file: locating, loading and appending one line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "q.h"

namespace {

constexpr size_t kFirstBlockSize = 65536;

[[noreturn]] void die_with_errno(const char* name) {
  perror(name);
  exit(1);
}

int open_history(const char* path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared again below.
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) die_with_errno(path);
  // Started with a standard stream closed, the file would take its place, and output meant
  // for that stream would land in the history.
  if (fd <= STDERR_FILENO) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (high < 0) die_with_errno(path);
    close(fd);
    fd = high;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) die_with_errno(path);
  if (!S_ISREG(info.st_mode)) die_with_message(std::string(path) + ": not a regular file\n");
  // Every write goes to the end of the file as it is at that moment, whoever else appends.
  if (fcntl(fd, F_SETFL, O_APPEND) != 0) die_with_errno(path);
  return fd;
}

// Reads the whole file behind the sentinel; returns the block and sets `used` to the bytes
// in use, sentinel included.
char* read_whole_file(int fd, const char* path, size_t& used) {
  size_t capacity = kFirstBlockSize;
  char* block = static_cast<char*>(alloc_or_die(capacity));
  block[0] = '\0';
  used = 1;
  for (;;) {
    const ssize_t got = read(fd, block + used, capacity - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      die_with_errno(path);
    }
    if (got == 0) return block;
    used += static_cast<size_t>(got);
    if (used == capacity) {
      capacity *= 4;
      block = static_cast<char*>(realloc_or_die(block, capacity));
    }
  }
}

// Writes all of `data` at the end of the file; false on failure, after taking back whatever
// part of it did reach the file when nothing was appended after it.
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

// True when the file's last byte is not a newline and no other process is writing that line.
// A write in progress grows the file a page at a time, so its unfinished line is visible for a
// moment. Seeking for a hole takes the file's lock on Linux file systems, and so waits for a
// write in progress; a size that held still across it is a line that nobody is finishing.
bool file_ends_inside_line(int fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct stat before;
    struct stat after;
    char last = '\n';
    if (fstat(fd, &before) != 0 || before.st_size == 0) return false;
    if (pread(fd, &last, 1, before.st_size - 1) != 1 || last == '\n') return false;
    (void)lseek(fd, before.st_size - 1, SEEK_HOLE);
    usleep(1000);
    if (fstat(fd, &after) != 0 || after.st_size == before.st_size) return true;
  }
  return true;
}

}  // namespace

void* realloc_or_die(void* block, size_t size) {
  void* grown = realloc(block, size);
  if (grown == nullptr) die_with_errno("realloc");
  return grown;
}

void load_history(RunState& state) {
  HistoryBuffer& history = state.history_buffer;
  if (history.text != nullptr) return;
  const char* path = getenv("history");
  if (path == nullptr || *path == '\0') die_with_message("$history not set\n");
  history.path = path;
  history.file = open_history(path);
  size_t used = 0;
  char* block = read_whole_file(history.file, path, used);
  history.text = block + 1;
  // Bytes after the last newline may be a line another process is still writing: they are
  // left out, and the newest whole line ends at the NUL written over its newline.
  char* last_newline = static_cast<char*>(memrchr(history.text, '\n', used - 1));
  history.cursor = last_newline != nullptr ? last_newline : block;
  *history.cursor = '\0';
}

void append_history(RunState& state, const char* command) {
  HistoryBuffer& history = state.history_buffer;
  const size_t length = strlen(command);
  // The line goes out in one write, so that concurrent appends never interleave with it.
  char* line = static_cast<char*>(alloc_or_die(length + 2));
  size_t size = 0;
  if (file_ends_inside_line(history.file)) line[size++] = '\n';
  memcpy(line + size, command, length);
  size += length;
  line[size++] = '\n';
  if (!write_at_end(history.file, line, size))
    fprintf(stderr, "%s: command not recorded: %s\n", history.path, strerror(errno));
  free(line);
  close(history.file);
  history.file = -1;
}
