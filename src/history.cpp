// The history file: locating, loading and appending one line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "q.h"

namespace {

// The first read from the end is small, since most runs want one of the newest lines; later
// ones grow by four up to a size that stays in the processor's cache while it is searched.
constexpr size_t kFirstChunk = 16384;
constexpr size_t kLargestChunk = 262144;

[[noreturn]] void die_with_errno(const char* name) {
  perror(name);
  exit(1);
}

// Whoever can write the history chooses what the next run runs, as the user who runs it. So the
// file must be the user's or root's, and neither it nor the folders that hold it writable by
// others; a sticky folder (as /tmp is) keeps others from replacing what they do not own.

[[noreturn]] void die_untrusted(const char* path, std::string_view reason) {
  die_with_message(std::string(path) + ": " + std::string(reason) + "; not used\n");
}

// True when others can put another file in place of one in `folder`.
bool others_can_replace_in(const char* folder, const char* path) {
  struct stat info;
  if (stat(folder, &info) != 0) die_with_errno(path);
  return (info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0;
}

// Writes the folder that holds `path` into `folder`, which has room for PATH_MAX bytes.
void folder_of(const char* path, char* folder) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    strcpy(folder, ".");
    return;
  }
  const size_t size = slash == path ? 1 : static_cast<size_t>(slash - path);
  memcpy(folder, path, size);
  folder[size] = '\0';
}

void refuse_history_others_can_write(const char* path, const struct stat& file) {
  if (file.st_uid != geteuid() && file.st_uid != 0) die_untrusted(path, "owned by another user");
  if ((file.st_mode & S_IWOTH) != 0) die_untrusted(path, "writable by other users");
  char resolved[PATH_MAX];
  char folder[PATH_MAX];
  // A path that opened fits in PATH_MAX bytes where the system has that limit; the check keeps
  // the copy below safe where it has none.
  if (strlen(path) >= PATH_MAX) errno = ENAMETOOLONG;
  if (strlen(path) >= PATH_MAX || realpath(path, resolved) == nullptr) die_with_errno(path);
  folder_of(resolved, folder);
  bool replaceable = others_can_replace_in(folder, path);
  folder_of(path, folder);
  replaceable = replaceable || others_can_replace_in(folder, path);
  if (replaceable) die_untrusted(path, "in a folder that other users can write");
}

// Opens the history for reading and appending; returns the descriptor and sets `size`.
int open_history(const char* path, int64_t& size) {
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
  refuse_history_others_can_write(path, info);
  // Every write goes to the end of the file as it is at that moment, whoever else appends.
  if (fcntl(fd, F_SETFL, O_APPEND) != 0) die_with_errno(path);
  size = info.st_size;
  return fd;
}

// Fills `size` bytes at `into` from `offset`, which lay inside the file when it was opened.
void read_exactly(const HistoryBuffer& history, char* into, size_t size, int64_t offset) {
  while (size > 0) {
    const ssize_t got = pread(history.file, into, size, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      die_with_errno(history.path);
    }
    // The file was cut shorter meanwhile: what is left is another file than the one being read.
    if (got == 0) die_with_message(std::string(history.path) + ": shrank while being read\n");
    into += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
}

// Drops the bytes after the file's last newline: they may be a line that another process is
// still writing. The newest whole line then ends at the NUL written over that newline.
void skip_unfinished_line(HistoryBuffer& history) {
  for (;;) {
    const size_t got = read_older_chunk(history);
    if (got == 0) {
      history.cursor = history.text - 1;
      return;
    }
    if (void* newline = memrchr(history.text, '\n', got)) {
      history.cursor = static_cast<char*>(newline);
      *history.cursor = '\0';
      return;
    }
    history.cursor = history.text;
    *history.cursor = '\0';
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
  int64_t size = 0;
  history.file = open_history(path, size);
  if (history.first_chunk == 0) history.first_chunk = kFirstChunk;
  if (history.largest_chunk == 0) history.largest_chunk = kLargestChunk;
  history.next_chunk = std::min(history.first_chunk, history.largest_chunk);
  // Room for a largest chunk and a line of the same size before the block must grow; the sentinel
  // and the NUL at the cursor come on top. The window never holds more than the whole file.
  const size_t room =
      std::min(static_cast<uint64_t>(2 * history.largest_chunk), static_cast<uint64_t>(size));
  history.capacity = room + 2;
  char* block = static_cast<char*>(alloc_or_die(history.capacity));
  block[0] = '\0';
  history.text = block + 1;
  history.cursor = history.text;
  *history.cursor = '\0';
  history.window_offset = size;
  skip_unfinished_line(history);
}

size_t read_older_chunk(HistoryBuffer& history) {
  if (history.window_offset == 0) return 0;
  const size_t kept = static_cast<size_t>(history.cursor - history.text);
  // A line longer than a chunk is read in chunks as long as the part already read, so that the
  // block doubles and the moves of that part add up to about its length.
  const size_t chunk =
      static_cast<size_t>(std::min(static_cast<uint64_t>(std::max(history.next_chunk, kept)),
                                   static_cast<uint64_t>(history.window_offset)));
  history.next_chunk = std::min(history.next_chunk * 4, history.largest_chunk);
  const size_t needed = 1 + chunk + kept + 1;
  if (needed > history.capacity) {
    char* block = static_cast<char*>(realloc_or_die(history.text - 1, needed));
    history.capacity = needed;
    history.text = block + 1;
  }
  memmove(history.text + chunk, history.text, kept + 1);
  history.window_offset -= static_cast<int64_t>(chunk);
  read_exactly(history, history.text, chunk, history.window_offset);
  history.cursor = history.text + chunk + kept;
  return chunk;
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
