// The history file: loading its window, the backward scan over it, and appending one line.
#include "q/history.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/append.h"
#include "core/base.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/search.h"
#include "core/trust.h"

namespace {

// The history is read from its end backwards. The first read is small, since most runs want one
// of the newest lines; later ones grow by four up to a size that stays in the processor's cache
// while it is searched. Past that size a read costs less per byte the larger it is, but each page
// of the block costs a fault when first written, about as much as reading several pages: a chunk
// grows on only to a thirty-second of what the scan has read so far, up to the largest, and only
// as far as the reads it saves over the part still unread pay for its new pages.
constexpr size_t kFirstChunk = 16384;
constexpr size_t kCachedChunk = 262144;
constexpr size_t kLargestChunk = 2097152;
constexpr size_t kChunkGrowth = 4;
constexpr int64_t kReadPerDeepChunkByte = 32;
// A chunk of N bytes past the cached size pays where at least N * N / this many bytes are unread:
// 16 MB for 512 KB, 64 MB for 1 MB, 256 MB for 2 MB.
constexpr int64_t kUnreadSquaredChunkDivisor = 16384;

// The exhausted rule: once every line has been yielded, the cursor rests on the sentinel.
bool is_exhausted(const HistoryBuffer& history) {
  return history.cursor == history.text - 1;
}

void mark_exhausted(HistoryBuffer& history) {
  history.cursor = history.text - 1;
}

size_t read_older_chunk(HistoryBuffer& history);

// Opens the history for reading and appending under the trust rule; returns the descriptor and
// sets `size`.
int open_history(const char* path, int64_t& size) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared again below.
  WalkFailure failure;
  int fd = open_trusted_regular_file(path, O_RDWR | O_NONBLOCK, nullptr, failure);
  if (fd < 0) fail_walk(path, failure);
  // Started with a standard stream closed, the file would take its place, and output meant
  // for that stream would land in the history.
  if (fd <= STDERR_FILENO) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (high < 0) fail_with_errno(path);
    close(fd);
    fd = high;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) fail_with_errno(path);
  // Every write goes to the end of the file as it is at that moment, whoever else appends.
  if (fcntl(fd, F_SETFL, O_APPEND) != 0) fail_with_errno(path);
  size = info.st_size;
  return fd;
}

// Fills `size` bytes at `into` from `offset`, which lay inside the file when it was opened.
void read_exactly(const HistoryBuffer& history, char* into, size_t size, int64_t offset) {
  while (size > 0) {
    const ssize_t got = pread(history.file, into, size, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail_with_errno(history.path);
    }
    // The file was cut shorter meanwhile: what is left is another file than the one being read.
    if (got == 0) fail(history.path, message::kShrankWhileRead);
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
      mark_exhausted(history);
      return;
    }
    if (char* newline =
            last_byte_before(history.search.bytes, history.text, history.text + got, '\n')) {
      history.cursor = newline;
      *history.cursor = '\0';
      return;
    }
    history.cursor = history.text;
    *history.cursor = '\0';
  }
}

// True when the reads that a chunk of `size` bytes saves over `unread` bytes pay for its pages.
bool pays_for_its_pages(size_t size, int64_t unread) {
  return static_cast<int64_t>(size) * (static_cast<int64_t>(size) / kUnreadSquaredChunkDivisor) <=
         unread;
}

// Fewer pages than this are left to fault one by one.
constexpr uintptr_t kFewPages = 8;

// Puts in place the pages of the block's first `size` bytes not yet known to be: one call for
// them all costs less than a fault for each as the read writes them. Only pages that the read
// writes: one put in place ahead of it would stay resident unused. Where the system cannot,
// they fault as before.
void prepare_pages(HistoryBuffer& history, size_t size) {
  if (size <= history.prepared) return;
  size = std::min(size, history.capacity);
#if defined(Q_HAVE_MADV_POPULATE_WRITE)
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto block = reinterpret_cast<uintptr_t>(history.text - 1);
  // Whole pages only: the partial ones at either end are in place or fault as before. A few
  // pages, as the first read of a run that wants a newest line writes, fault for less than the
  // call costs.
  const uintptr_t from = (block + history.prepared + page - 1) / page * page;
  const uintptr_t to = (block + size) / page * page;
  if (to >= from + kFewPages * page)
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
  history.prepared = size;
}

// Makes the block at least `needed` bytes long (the spare byte before the text among them),
// moving it where it must; the pages of a moved block are not known to be in place.
void make_room(HistoryBuffer& history, size_t needed) {
  if (needed <= history.capacity) return;
  char* block = static_cast<char*>(realloc_or_die(history.text - 1, needed));
  history.capacity = needed;
  history.text = block + 1;
  history.prepared = 0;
}

size_t read_older_chunk(HistoryBuffer& history) {
  if (history.window_offset == 0) return 0;
  const size_t kept = static_cast<size_t>(history.cursor - history.text);
  // A line longer than a chunk is read in chunks as long as the part already read, so that the
  // block doubles and the moves of that part add up to about its length.
  const size_t chunk =
      static_cast<size_t>(std::min(static_cast<uint64_t>(std::max(history.next_chunk, kept)),
                                   static_cast<uint64_t>(history.window_offset)));
  history.next_chunk =
      chunk_after(history.next_chunk, history.largest_chunk,
                  history.file_size - history.window_offset + static_cast<int64_t>(chunk),
                  history.window_offset - static_cast<int64_t>(chunk));
  const size_t needed = 1 + chunk + kept + 1;
  make_room(history, needed);
  prepare_pages(history, needed);
  memmove(history.text + chunk, history.text, kept + 1);
  history.window_offset -= static_cast<int64_t>(chunk);
  read_exactly(history, history.text, chunk, history.window_offset);
  history.cursor = history.text + chunk + kept;
  return chunk;
}

}  // namespace

size_t chunk_after(size_t next, size_t largest, int64_t read, int64_t unread) {
  const size_t grown = std::min(next * kChunkGrowth, largest);
  if (grown <= kCachedChunk) return grown;
  const auto by_depth = static_cast<size_t>(read / kReadPerDeepChunkByte);
  size_t size = std::min(grown, std::max(by_depth, kCachedChunk));
  while (size > kCachedChunk && !pays_for_its_pages(size, unread))
    size = std::max(size / 2, kCachedChunk);
  // The block keeps the pages it has: a chunk never shrinks.
  return std::max(next, size);
}

void load_history(HistoryBuffer& history, const char* path) {
  if (history.text != nullptr) return;
  history.path = history_path_or_fail(path);
  int64_t size = 0;
  history.file = open_history(history.path, size);
  if (history.first_chunk == 0) history.first_chunk = kFirstChunk;
  if (history.largest_chunk == 0) history.largest_chunk = kLargestChunk;
  history.next_chunk = std::min(history.first_chunk, history.largest_chunk);
  // Room for a largest chunk and a line of the same size before the block must grow; the sentinel
  // and the NUL at the cursor come on top. The window never holds more than the whole file.
  const size_t room =
      std::min(static_cast<uint64_t>(2 * history.largest_chunk), static_cast<uint64_t>(size));
  history.capacity = room + 2;
  history.prepared = 0;
  char* block = static_cast<char*>(alloc_or_die(history.capacity));
  block[0] = '\0';
  history.text = block + 1;
  history.cursor = history.text;
  *history.cursor = '\0';
  history.window_offset = size;
  history.file_size = size;
  history.dropped_end = -1;
  skip_unfinished_line(history);
}

// The line ends at the cursor; it is cut in place by moving the cursor to the NUL put before it.
char* next_older_line(HistoryBuffer& history) {
  if (is_exhausted(history)) return nullptr;
  // The bytes from `end` to the cursor hold no newline.
  char* end = history.cursor;
  for (;;) {
    if (char* newline = last_byte_before(history.search.bytes, history.text, end, '\n')) {
      history.cursor = newline;
      break;
    }
    const size_t got = read_older_chunk(history);
    if (got == 0) {
      mark_exhausted(history);
      break;
    }
    end = history.text + got;
  }
  *history.cursor = '\0';
  return history.cursor + 1;
}

namespace {

// The window holds no occurrence that starts in it: all but its oldest `overlap` bytes, where an
// occurrence may end that begins in the next chunk, are let go, so that a long line is neither
// kept nor moved while it is searched. Where the part let go ends is kept instead. No newline is
// looked for: on lines of a megabyte that would be a second pass over the file.
void drop_all_but_overlap(HistoryBuffer& history, size_t overlap) {
  const auto window = static_cast<size_t>(history.cursor - history.text);
  if (window <= overlap) return;
  if (history.dropped_end < 0) history.dropped_end = history.window_offset + window;
  history.cursor = history.text + overlap;
  *history.cursor = '\0';
}

// The first read back of a part let go; each next one is twice as large.
constexpr size_t kFirstRestoredPiece = 65536;

// Reads the part let go by drop_all_but_overlap back in after the window, a piece at a time, up
// to the first newline there, which ends the window's newest line, or to the part's end: the
// cost follows that line's length, not the part's.
void restore_dropped_part(HistoryBuffer& history) {
  for (size_t piece = kFirstRestoredPiece;; piece *= 2) {
    const auto window = static_cast<size_t>(history.cursor - history.text);
    const int64_t from = history.window_offset + static_cast<int64_t>(window);
    const auto size =
        static_cast<size_t>(std::min(static_cast<int64_t>(piece), history.dropped_end - from));
    if (size == 0) break;
    const size_t needed = 1 + window + size + 1;
    make_room(history, needed);
    char* const start = history.text + window;
    read_exactly(history, start, size, from);
    history.cursor = start + size;
    *history.cursor = '\0';
    if (memchr(start, '\n', size) != nullptr) break;
  }
  history.dropped_end = -1;
}

}  // namespace

// A line that holds the key holds an occurrence of it, and the newest occurrence lies in the
// newest such line: the search goes for occurrences, not lines.
char* next_older_line_holding(HistoryBuffer& history, std::string_view key) {
  if (is_exhausted(history)) return nullptr;
  // No line holds a newline, so no line holds such a key.
  if (key.find('\n') != std::string_view::npos) return nullptr;
  // The bytes from `end` to the cursor hold no occurrence.
  char* end = history.cursor;
  // What the search learns of the text in one chunk holds for the next.
  PatternProbe probe = fresh_probe(key);
  for (;;) {
    const size_t at = find_last_occurrence(
        history.search, {history.text, static_cast<size_t>(end - history.text)}, key, probe);
    if (at != std::string_view::npos) {
      const size_t after = at + key.size();
      if (history.dropped_end >= 0 &&
          first_byte_from(history.text + after, history.cursor, '\n') == history.cursor)
        restore_dropped_part(history);
      history.dropped_end = -1;
      // The lines after the one that holds the occurrence are passed over.
      history.cursor = first_byte_from(history.text + after, history.cursor, '\n');
      *history.cursor = '\0';
      return next_older_line(history);
    }
    // Only the oldest line in the window may still hold an occurrence, in its part not yet read.
    drop_all_but_overlap(history, key.size() - 1);
    const size_t got = read_older_chunk(history);
    if (got == 0) {
      mark_exhausted(history);
      return nullptr;
    }
    // An occurrence may begin in the new chunk and end in the bytes already searched.
    end = history.text +
          std::min(got + key.size() - 1, static_cast<size_t>(history.cursor - history.text));
  }
}

namespace {

// A rewrite of the history (q-history forget) puts a new file in the old one's place while a run
// may hold the old one open, waiting for an edit line: the line then goes to the file that the
// name leads to now, or it would be lost with the old one. The file there must pass the rule as
// the old one did; when it does not, or the name is gone, the line is not recorded and the
// warning says why, but the command still runs. False then, with the file closed.
bool follow_replaced_history(HistoryBuffer& history) {
  struct stat info;
  if (fstat(history.file, &info) != 0 || info.st_nlink > 0) return true;
  WalkFailure failure;
  const int fresh =
      open_trusted_regular_file(history.path, O_RDWR | O_APPEND | O_NONBLOCK, nullptr, failure);
  close(history.file);
  history.file = fresh;
  if (fresh >= 0) return true;
  if (failure.refusal.empty()) {
    report(history.path, message::kCommandNotRecorded, strerror(failure.error));
  } else {
    report_walk_failure(history.path, failure);
  }
  return false;
}

}  // namespace

namespace {

// True when the `length` bytes at `command` lie in the history's block with a byte of the block
// on each side.
bool framed_in_block(const HistoryBuffer& history, const char* command, size_t length) {
  if (history.text == nullptr) return false;
  const auto block = reinterpret_cast<uintptr_t>(history.text - 1);
  const auto at = reinterpret_cast<uintptr_t>(command);
  return at > block && at - block + length < history.capacity;
}

}  // namespace

void append_history(HistoryBuffer& history, const char* command) {
  if (!follow_replaced_history(history)) return;
  const size_t length = strlen(command);
  // The line goes out in one write, so that concurrent appends never interleave with it. A line
  // of the window goes out from where it lies, the bytes on each side lent for the newlines and
  // put back after: a long one is neither copied nor given fresh pages.
  const bool in_place = framed_in_block(history, command, length);
  char* block = in_place ? history.text + (command - history.text) - 1
                         : static_cast<char*>(alloc_or_die(length + 2));
  char lent[2] = {};
  if (in_place) {
    lent[0] = block[0];
    lent[1] = block[length + 1];
  } else {
    memcpy(block + 1, command, length);
  }
  if (!append_line(history.file, block, length))
    report(history.path, message::kCommandNotRecorded, strerror(errno));
  if (in_place) {
    block[0] = lent[0];
    block[length + 1] = lent[1];
  } else {
    free(block);
  }
  close(history.file);
  history.file = -1;
}

void close_history(HistoryBuffer& history) {
  if (history.file >= 0) close(history.file);
  history.file = -1;
}
