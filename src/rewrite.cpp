// Rewriting the history without some of its lines. The rest goes to a new file in the same
// folder, which takes the old one's place by a rename; what other processes append to the old
// file meanwhile is carried over, before the rename and after it.
#include "rewrite.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(Q_HAVE_FLOCK)
#include <sys/file.h>
#endif
#if defined(Q_HAVE_NANOSLEEP)
#include <time.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "messages.h"
#include "search.h"
#include "tunables.h"

namespace {

// The temporary file, for the exit and signal handlers that remove it. `temp_exists` is set and
// cleared only with the signals blocked, so a handler never sees it half done.
volatile sig_atomic_t temp_exists = 0;
int temp_folder = -1;
char temp_name[kTempNameRoom];

constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void remove_temp_file() {
  if (temp_exists != 0) (void)unlinkat(temp_folder, temp_name, 0);
  temp_exists = 0;
}

void remove_temp_and_die(int signal_number) {
  remove_temp_file();
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered, and fatal, once the handler returns
}

sigset_t cleanup_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kCleanupSignals)
    sigaddset(&set, signal_number);
  return set;
}

void block_cleanup_signals(bool block) {
  const sigset_t set = cleanup_signals();
  sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// From here on a signal or an exit removes the temporary file; writes that fail for a closed
// pipe or a size limit fail with an error instead of ending the process.
void guard_temp_file() {
  struct sigaction action {};
  action.sa_handler = remove_temp_and_die;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kCleanupSignals)
    sigaction(signal_number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  atexit(remove_temp_file);
}

void pause_for(unsigned microseconds) {
#if defined(Q_HAVE_NANOSLEEP)
  timespec left{0, static_cast<long>(microseconds) * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
#else
  (void)poll(nullptr, 0, static_cast<int>((microseconds + 999) / 1000));
#endif
}

// Waits for a write to `fd` that is in progress: on Linux, seeking for a hole takes the lock
// that a write holds. Elsewhere only the pauses between looks do.
void wait_for_writes(int fd) {
#if defined(__linux__) && defined(Q_HAVE_SEEK_HOLE)
  (void)lseek(fd, 0, SEEK_HOLE);
#else
  (void)fd;
#endif
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = ENOSPC;
      return false;
    }
    data += wrote;
    size -= size_t(wrote);
  }
  return true;
}

// Writes the ranges of `text`, in order, a batch at a time.
bool write_ranges(int fd, const char* text, const ByteRange* ranges, size_t count) {
  iovec batch[kKeptRangesPerWrite];
  for (size_t first = 0; first < count;) {
    const size_t n = std::min(kKeptRangesPerWrite, count - first);
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
      const ByteRange range = ranges[first + i];
      // writev only reads the pieces; its interface is older than const.
      batch[i] = {const_cast<char*>(text + range.begin), range.end - range.begin};
      total += range.end - range.begin;
    }
    const ssize_t wrote = writev(fd, batch, int(n));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    if (wrote == 0 && total > 0) {
      errno = ENOSPC;
      return false;
    }
    // A short write: the rest of the batch goes out piece by piece.
    size_t done = size_t(wrote);
    for (size_t i = 0; i < n; ++i) {
      const size_t length = batch[i].iov_len;
      if (done >= length) {
        done -= length;
        continue;
      }
      if (!write_all(fd, static_cast<const char*>(batch[i].iov_base) + done, length - done))
        return false;
      done = 0;
    }
    first += n;
  }
  return true;
}

// Reads from `*size` to the end of the file into the block, growing it; yields the bytes added.
size_t read_to_end(int fd, const char* path, char** text, size_t* size, size_t* capacity) {
  const size_t before = *size;
  for (;;) {
    if (*size == *capacity) {
      *capacity *= 2;
      *text = static_cast<char*>(realloc_or_die(*text, *capacity));
    }
    const ssize_t got = pread(fd, *text + *size, *capacity - *size, off_t(*size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_with_errno(path);
    if (got == 0) return *size - before;
    *size += size_t(got);
  }
}

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// True when the history's name in its folder still names the file that was read.
bool still_named(const ReadHistory& history) {
  struct stat named;
  return fstatat(history.folder.fd, history.folder.leaf, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(named, history.info);
}

void take_rewrite_lock(int fd, const char* path) {
#if defined(Q_HAVE_FLOCK)
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) fail_with_errno(path);
  }
#else
  (void)fd;
  (void)path;
#endif
}

}  // namespace

ReadHistory read_history(const char* path) {
  for (int attempt = 1;; ++attempt) {
    ReadHistory history{path, {-1, nullptr}, -1, {}, {}};
    history.fd = open_trusted_file(path, O_RDONLY | O_NONBLOCK, &history.folder);
    // Another rewrite may end while this one waits for the lock: the name then holds its file.
    take_rewrite_lock(history.fd, path);
    struct stat named;
    if (fstat(history.fd, &history.info) != 0) fail_with_errno(path);
    if (!S_ISREG(history.info.st_mode)) fail(path, message::kNotARegularFile);
    if (fstatat(history.folder.fd, history.folder.leaf, &named, AT_SYMLINK_NOFOLLOW) != 0)
      fail_with_errno(path);
    if (S_ISLNK(named.st_mode)) fail(path, message::kForgetIsALink);
    if (same_file(named, history.info)) {
      if (history.info.st_nlink > 1) fail(path, message::kForgetOtherLinks);
      size_t capacity = size_t(history.info.st_size) + 1;
      size_t size = 0;
      char* text = static_cast<char*>(alloc_or_die(capacity));
      read_to_end(history.fd, path, &text, &size, &capacity);
      // A last line without its newline may be one that another process is still writing.
      for (int look = 0; look < kUnfinishedLineChecks && size > 0 && text[size - 1] != '\n';
           ++look) {
        wait_for_writes(history.fd);
        pause_for(kUnfinishedLinePauseMicroseconds);
        if (read_to_end(history.fd, path, &text, &size, &capacity) == 0) break;
      }
      history.text = std::string_view(text, size);
      return history;
    }
    if (attempt == kForgetReopenAttempts) fail(path, message::kForgetReplaced);
    close(history.fd);
    close(history.folder.fd);
    free(history.folder.leaf);
  }
}

namespace {

// Creates the temporary file beside the history, mode 0600; -1 with errno on failure.
int create_temp_file(const ReadHistory& history) {
  guard_temp_file();
  temp_folder = history.folder.fd;
  for (unsigned attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    snprintf(temp_name, sizeof temp_name, ".%.*s.forget-%ld-%u", int(kTempNameLeafRoom),
             history.folder.leaf, long(getpid()), attempt);
    block_cleanup_signals(true);
    const int fd = openat(temp_folder, temp_name,
                          O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) temp_exists = 1;
    const int saved = errno;
    block_cleanup_signals(false);
    if (fd >= 0) return fd;
    if (saved != EEXIST) {
      errno = saved;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// Copies to `to` what reached `from` past `*pos`: whole lines only unless `everything`, each
// chunk in one write, so that it cannot interleave with a line that another process appends to
// `to`. With `*drop_newline` the first newline copied, if it is the first byte, is left out (it
// ended a removed last line). Yields the bytes taken from `from`, or -1 with errno.
ssize_t carry_appended(int from, off_t* pos, int to, bool* drop_newline, bool everything,
                       char* buffer) {
  ssize_t total = 0;
  for (;;) {
    const ssize_t got = pread(from, buffer, kCarryChunk, *pos);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) return total;
    size_t usable = size_t(got);
    if (!everything) {
      const char* newline = last_byte_before(buffer, buffer + got, '\n');
      // A line longer than a chunk goes over in pieces.
      if (newline != nullptr) {
        usable = size_t(newline + 1 - buffer);
      } else if (size_t(got) < kCarryChunk) {
        return total;
      }
    }
    const bool skip = *drop_newline && buffer[0] == '\n';
    *drop_newline = false;
    if (!write_all(to, buffer + skip, usable - skip)) return -1;
    *pos += off_t(usable);
    total += ssize_t(usable);
    if (usable < size_t(got)) return total;
  }
}

// Writes the kept ranges and gives the file the old one's owner and mode.
bool write_kept(int fd, const ReadHistory& history, const LineList& removed) {
  ByteRange* kept = static_cast<ByteRange*>(alloc_or_die((removed.count + 1) * sizeof(ByteRange)));
  const size_t count = kept_ranges(history.text, removed, kept);
  const bool written = write_ranges(fd, history.text.data(), kept, count);
  free(kept);
  if (!written) return false;
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  if ((made.st_uid != history.info.st_uid || made.st_gid != history.info.st_gid) &&
      fchown(fd, history.info.st_uid, history.info.st_gid) != 0)
    return false;
  return fchmod(fd, history.info.st_mode & 07777) == 0;
}

// After the rename: carries over what still reaches the old file from writers that opened it
// before, until it has stayed the same for several looks.
bool carry_until_settled(const ReadHistory& history, int to, off_t* pos, bool* drop_newline,
                         char* buffer) {
  int quiet = 0;
  for (int round = 0; quiet < kCarrySettleChecks && round < kCarryLongestRounds; ++round) {
    wait_for_writes(history.fd);
    const ssize_t copied = carry_appended(history.fd, pos, to, drop_newline, false, buffer);
    if (copied < 0) return false;
    quiet = copied > 0 ? 0 : quiet + 1;
    if (quiet < kCarrySettleChecks) pause_for(kCarrySettlePauseMicroseconds);
  }
  // An unfinished line is better carried over split than lost.
  return carry_appended(history.fd, pos, to, drop_newline, true, buffer) >= 0 && fsync(to) == 0;
}

}  // namespace

bool remove_lines(const ReadHistory& history, const LineList& removed) {
  const std::string_view text = history.text;
  // A removed last line without its newline: the newline that a later append puts before its
  // own line belonged to the removed one.
  bool drop_newline = removed.count > 0 && !text.empty() && text.back() != '\n' &&
                      removed.lines[removed.count - 1].end == text.size();
  off_t pos = off_t(text.size());
  char* const buffer = static_cast<char*>(alloc_or_die(kCarryChunk));
  const int fd = create_temp_file(history);
  bool ready = fd >= 0 && write_kept(fd, history, removed) &&
               carry_appended(history.fd, &pos, fd, &drop_newline, false, buffer) >= 0 &&
               fsync(fd) == 0;
  struct stat now;
  if (ready && fstat(history.fd, &now) == 0 && now.st_size < off_t(text.size())) {
    ready = false;
    errno = 0;
    report(history.path, message::kShrankWhileRead, message::kForgetNothingRemoved);
  } else if (ready && !still_named(history)) {
    ready = false;
    errno = 0;
    report(history.path, message::kForgetReplaced);
  }
  block_cleanup_signals(true);
  if (ready &&
      renameat(history.folder.fd, temp_name, history.folder.fd, history.folder.leaf) == 0) {
    temp_exists = 0;
  } else {
    if (ready || errno != 0) report(history.path, strerror(errno), message::kForgetNothingRemoved);
    remove_temp_file();
    block_cleanup_signals(false);
    if (fd >= 0) close(fd);
    free(buffer);
    return false;
  }
  // The lines are gone; what other processes still write to the old file must not be.
  (void)fsync(history.folder.fd);  // not every system syncs a folder; the rename stands anyway
  const bool carried = carry_until_settled(history, fd, &pos, &drop_newline, buffer);
  if (!carried) report(history.path, message::kForgetCarryOverFailed, strerror(errno));
  block_cleanup_signals(false);
  close(fd);
  free(buffer);
  return carried;
}
