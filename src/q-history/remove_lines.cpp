// Rewriting the history without some of its lines. The rest goes to a new file in the same
// folder, which takes the old one's place by a rename; what other processes append to the old
// file meanwhile is carried over, before the rename and after it.
#include "q-history/remove_lines.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(Q_HAVE_FLOCK)
#include <sys/file.h>
#endif
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/append.h"
#include "core/base.h"
#include "core/messages.h"
#include "core/search.h"
#include "q-history/ending.h"
#include "q-history/temp_file.h"

namespace {

// The kept ranges go to the new file from the mapped text in writes of at most kCarryChunk
// bytes, short ones (below kWriteInPlaceFrom) gathered into a block of that size first (the
// block that also carries appended lines over). On Linux and ext4, writes of that size beat
// larger ones and copy_file_range, most of all where a removed line leaves the rest of the file
// at another place in its pages. The disk is told to start on every kWritebackPiece bytes (see
// start_writeback).
constexpr size_t kWriteInPlaceFrom = 65536;
constexpr size_t kWritebackPiece = size_t{8} << 20;
// Carrying over the lines that other processes append while the history is rewritten: the bytes
// copied at a time, and, where the system cannot tell whether a process still holds the old
// file open for writing, how many looks, each after a pause, must find it unchanged before it is
// left. There a writer that opened the old file before the rename and writes only after the last
// look is missed; the looks make that window this long.
constexpr size_t kCarryChunk = size_t{1} << 20;
constexpr int kCarrySettleChecks = 5;
constexpr unsigned kCarrySettlePauseMicroseconds = 2000;
// Writers that hold the old file open, or keep appending to it, are waited for this long at
// most.
constexpr unsigned kCarryLongestWaitMilliseconds = 2000;
// How often the history is opened again when another rewrite replaced it meanwhile.
constexpr int kForgetReopenAttempts = 5;

// Writes that fail for a closed pipe or a size limit fail with an error instead of ending the
// process, which would leave the history half replaced.
void ignore_signals_that_end_writes() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
#if defined(SIGIO)
  signal(SIGIO, SIG_IGN);  // a lease taken below is let go at once; its break needs no signal
#endif
}

// The new file as the kept ranges go into it.
struct NewFile {
  int fd;
  size_t written;   // bytes written so far, from its start
  size_t sent;      // of those, the bytes whose writing to the disk has been started
  char* block;      // kCarryChunk bytes where short ranges are gathered
  size_t gathered;  // bytes in `block`
};

// Once kWritebackPiece bytes have been written since the last time, starts writing them to the
// disk (Linux) without waiting for it: the disk then works while the copy goes on, and the fsync
// before the rename, which is what makes the file durable, finds most of it written already. A
// hint only, so its failure is none.
void start_writeback(NewFile& file) {
#if defined(Q_HAVE_SYNC_FILE_RANGE)
  if (file.written - file.sent < kWritebackPiece) return;
  (void)sync_file_range(file.fd, off_t(file.sent), off_t(file.written - file.sent),
                        SYNC_FILE_RANGE_WRITE);
  file.sent = file.written;
#else
  (void)file;
#endif
}

// Writes `size` bytes at `data` to the new file; false with errno on failure.
bool put(NewFile& file, const char* data, size_t size) {
  if (!write_all(file.fd, data, size)) return false;
  file.written += size;
  start_writeback(file);
  return true;
}

// Writes what `block` gathered; false with errno on failure.
bool flush_gathered(NewFile& file) {
  const size_t size = file.gathered;
  file.gathered = 0;
  return size == 0 || put(file, file.block, size);
}

// Adds the `size` bytes at `data` to those gathered, writing the block out whenever it is full.
bool gather(NewFile& file, const char* data, size_t size) {
  while (size > 0) {
    const size_t taken = std::min(size, kCarryChunk - file.gathered);
    memcpy(file.block + file.gathered, data, taken);
    file.gathered += taken;
    data += taken;
    size -= taken;
    if (file.gathered == kCarryChunk && !flush_gathered(file)) return false;
  }
  return true;
}

// Writes the ranges of the history's text, in order: long ones from where they lie, short ones
// gathered into blocks.
bool write_ranges(NewFile& file, const LockedHistory& history, const ByteRange* ranges,
                  size_t count) {
  const char* const text = history.text.data();
  for (size_t i = 0; i < count; ++i) {
    const ByteRange range = ranges[i];
    const size_t length = range.end - range.begin;
    if (length < kWriteInPlaceFrom) {
      if (!gather(file, text + range.begin, length)) return false;
      continue;
    }
    if (!flush_gathered(file)) return false;
    for (size_t done = 0; done < length; done += kCarryChunk) {
      if (!put(file, text + range.begin + done, std::min(kCarryChunk, length - done))) return false;
    }
  }
  return flush_gathered(file);
}

// The file's first `size` bytes, mapped read only: searched and copied from in place, without
// a copy of their own. A file cut shorter meanwhile raises SIGBUS, which the guard also handles.
const char* map_history(int fd, size_t size, const char* path) {
  if (size == 0) return "";
  void* const mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) fail_with_errno(path);
  (void)posix_madvise(mapped, size, POSIX_MADV_SEQUENTIAL);
  return static_cast<const char*>(mapped);
}

size_t size_of(int fd, const char* path) {
  struct stat info;
  if (fstat(fd, &info) != 0) fail_with_errno(path);
  return size_t(info.st_size);
}

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// True when the history's name in its folder still names the file that was read.
bool still_named(const LockedHistory& history) {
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

size_t kept_ranges(std::string_view text, const LineList& removed, ByteRange* kept) {
  size_t count = 0;
  size_t from = 0;
  for (size_t i = 0; i < removed.count; ++i) {
    const ByteRange line = removed.lines[i];
    if (line.begin > from) kept[count++] = {from, line.begin};
    from = line.end < text.size() ? line.end + 1 : line.end;  // with its newline, if it has one
  }
  if (from < text.size()) kept[count++] = {from, text.size()};
  return count;
}

LockedHistory open_locked_history(const char* path) {
  for (int attempt = 1;; ++attempt) {
    LockedHistory history{path, {-1, nullptr}, -1, {}, {}};
    WalkFailure failure;
    history.fd = open_trusted_file(path, O_RDONLY | O_NONBLOCK, &history.folder, failure);
    if (history.fd < 0) fail_walk(path, failure);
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
      remove_left_temp_files(history.folder.fd, history.folder.leaf);
      size_t size = size_t(history.info.st_size);
      const char* text = map_history(history.fd, size, path);
      // A last line without its newline may be one that another process is still writing.
      for (int look = 0; look < kUnfinishedLineChecks && size > 0 && text[size - 1] != '\n';
           ++look) {
        pause_for_writer(history.fd, kUnfinishedLinePauseMicroseconds);
        const size_t now = size_of(history.fd, path);
        if (now <= size) break;
        munmap(const_cast<char*>(text), size);
        size = now;
        text = map_history(history.fd, size, path);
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
int create_rewrite_file(const LockedHistory& history) {
  ignore_signals_that_end_writes();
  char stem[kTempNameRoom];
  replacement_temp_stem(history.folder.leaf, stem);
  return create_temp_file(history.folder.fd, stem, O_WRONLY);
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
      const char* newline = last_byte_before(best_byte_search(), buffer, buffer + got, '\n');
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

// Writes the kept ranges, gathering short ones in `block` (kCarryChunk bytes), and gives the
// file the old one's owner and mode.
bool write_kept(int fd, const LockedHistory& history, const LineList& removed, char* block) {
  ByteRange* kept = static_cast<ByteRange*>(alloc_or_die((removed.count + 1) * sizeof(ByteRange)));
  const size_t count = kept_ranges(history.text, removed, kept);
  NewFile file{fd, 0, 0, block, 0};
  const bool written = write_ranges(file, history, kept, count);
  free(kept);
  if (!written) return false;
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  if ((made.st_uid != history.info.st_uid || made.st_gid != history.info.st_gid) &&
      fchown(fd, history.info.st_uid, history.info.st_gid) != 0)
    return false;
  // From the rename on, other processes append to this file too: so does this one.
  return fchmod(fd, history.info.st_mode & 07777) == 0 && fcntl(fd, F_SETFL, O_APPEND) == 0;
}

uint64_t monotonic_milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// Whether a process still holds the file of `fd` open for writing.
enum class Writers : unsigned char { none, some, unknown };

// Linux grants a read lease only while no process holds the file open for writing: then nothing
// more can reach the old file (its name leads to the new one now). Elsewhere, or where leases
// are off, unknown.
Writers writers_of(int fd) {
#if defined(F_SETLEASE)
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    (void)fcntl(fd, F_SETLEASE, F_UNLCK);
    return Writers::none;
  }
  if (errno == EAGAIN) return Writers::some;
#else
  (void)fd;
#endif
  return Writers::unknown;
}

// After the rename: carries over what still reaches the old file from writers that opened it
// before, until none holds it open or, where that cannot be known, until it has stayed the same
// for several looks.
bool carry_until_settled(const LockedHistory& history, int to, off_t* pos, bool* drop_newline,
                         char* buffer) {
  const off_t synced_to = *pos;
  int quiet = 0;
  Writers writers = Writers::unknown;
  const uint64_t deadline = monotonic_milliseconds() + kCarryLongestWaitMilliseconds;
  while (monotonic_milliseconds() < deadline) {
    wait_for_write_in_progress(history.fd);
    const ssize_t copied = carry_appended(history.fd, pos, to, drop_newline, false, buffer);
    if (copied < 0) return false;
    writers = writers_of(history.fd);
    if (writers == Writers::none) break;
    quiet = copied > 0 ? 0 : quiet + 1;
    if (writers == Writers::unknown && quiet >= kCarrySettleChecks) break;
    pause_for(kCarrySettlePauseMicroseconds);
  }
  if (writers == Writers::some) report(history.path, message::kForgetWriterLeft);
  // What reached the file before its last writer let go; an unfinished line is better carried
  // over split than lost. The file was synced before the rename: it needs it again only for
  // what was carried over since.
  if (carry_appended(history.fd, pos, to, drop_newline, true, buffer) < 0) return false;
  return *pos == synced_to || fsync(to) == 0;
}

}  // namespace

bool remove_lines(const LockedHistory& history, const LineList& removed, std::string_view done) {
  const std::string_view text = history.text;
  // A removed last line without its newline: the newline that a later append puts before its
  // own line belonged to the removed one.
  bool drop_newline = removed.count > 0 && !text.empty() && text.back() != '\n' &&
                      removed.lines[removed.count - 1].end == text.size();
  off_t pos = off_t(text.size());
  char* const buffer = static_cast<char*>(alloc_or_die(kCarryChunk));
  const int fd = create_rewrite_file(history);
  // The new file is locked as the old one is, so that a rewrite that opens it once it has taken
  // the old one's place waits until this one has carried everything over.
  if (fd >= 0) take_rewrite_lock(fd, history.path);
  bool ready = fd >= 0 && write_kept(fd, history, removed, buffer) &&
               carry_appended(history.fd, &pos, fd, &drop_newline, false, buffer) >= 0 &&
               fsync(fd) == 0;
  bool reported = false;
  struct stat now;
  if (ready && fstat(history.fd, &now) == 0 && now.st_size < off_t(text.size())) {
    report(history.path, message::kShrankWhileRead, message::kForgetNothingRemoved);
    ready = false;
    reported = true;
  } else if (ready && !still_named(history)) {
    report(history.path, message::kForgetReplaced);
    ready = false;
    reported = true;
  }
  hold_ending_signals(true);
  if (ready) {
    ready =
        renameat(history.folder.fd, temp_file_name(), history.folder.fd, history.folder.leaf) == 0;
    if (ready) temp_file_renamed();
  }
  if (!ready) {
    if (!reported) report(history.path, strerror(errno), message::kForgetNothingRemoved);
    remove_temp_file();
    hold_ending_signals(false);
    if (fd >= 0) close(fd);
    free(buffer);
    return false;
  }
  // The lines are gone, and said so before a signal held back meanwhile can end the run; what
  // other processes still write to the old file must not be lost, so the signals wait for that.
  report(done);
  (void)fsync(history.folder.fd);  // not every system syncs a folder; the rename stands anyway
  const bool carried = carry_until_settled(history, fd, &pos, &drop_newline, buffer);
  if (!carried) report(history.path, message::kForgetCarryOverFailed, strerror(errno));
  hold_ending_signals(false);
  close(fd);
  free(buffer);
  return carried;
}
