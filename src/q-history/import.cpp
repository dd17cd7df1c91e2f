// q-history import. The entries go to a file of their own beside q's history, which is linked
// into place only where the path is still free: a shell that starts at the same moment sees them
// whole or not at all, and nothing is imported twice. That file is removed on every way out.
#include "q-history/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/append.h"
#include "core/base.h"
#include "core/messages.h"
#include "core/secret_rule.h"
#include "core/trust.h"
#include "q-history/record.h"
#include "q-history/shell_history.h"
#include "q-history/temp_file.h"
#include "q-history/workers.h"

namespace {

struct ImportRequest {
  bool if_missing;         ///< only into a missing file, and silent otherwise
  bool multiline_entries;  ///< bash joins the lines after each timestamp
  HistoryFormat format;
  const char* from;  ///< the shell's history file; null for none
};

bool parse_format(const char* name, HistoryFormat& format) {
  if (strcmp(name, "bash") == 0) {
    format = HistoryFormat::bash;
  } else if (strcmp(name, "zsh") == 0) {
    format = HistoryFormat::zsh;
  } else if (strcmp(name, "fish") == 0) {
    format = HistoryFormat::fish;
  } else {
    return false;
  }
  return true;
}

bool parse_request(int argc, char** argv, ImportRequest& request) {
  int at = 0;
  for (; at < argc && argv[at][0] == '-'; ++at) {
    if (strcmp(argv[at], "--if-missing") == 0) {
      request.if_missing = true;
    } else if (strcmp(argv[at], "--multiline-entries") == 0) {
      request.multiline_entries = true;
    } else {
      return false;
    }
  }
  if (at == argc || !parse_format(argv[at++], request.format)) return false;
  if (request.multiline_entries && request.format != HistoryFormat::bash) return false;
  if (request.multiline_entries) request.format = HistoryFormat::bash_multiline;
  if (at < argc) request.from = argv[at++];
  return at == argc;
}

// The temporary file beside q's history, removed on every way out.
int create_temporary(int folder, const char* path) {
  const int fd = create_temp_file(folder, kImportTempStem, O_RDWR);
  if (fd < 0) fail_with_errno(path);
  return fd;
}

// The shell's history file, open for reading; -1 when there is none or it is missing or cannot
// be opened. One that the trust rule refuses ends the run.
int open_shell_history(const char* path) {
  if (path == nullptr) return -1;
  // Whoever can write the shell's file chooses what q's history holds, as for q's own file.
  WalkFailure failure;
  const int fd = open_trusted_file(path, O_RDONLY, nullptr, failure);
  if (fd < 0 && !failure.refusal.empty()) fail_walk(path, failure);
  return fd;
}

// The shell's history is read a block of this size at a time into the blocks of a few slots,
// which stay in the caches and cost no fault after their first use; a longer entry grows one.
constexpr size_t kImportReadBlock = size_t{1} << 20;

// Entries written to a file go through a block of this size: a block as large as the history
// would cost a fault for each of its pages, more than writing them.
constexpr size_t kImportWriteBlock = size_t{1} << 20;

// The most threads that judge pieces: past this many, the one thread that reads and writes the
// files is the bound.
constexpr size_t kMostImportThreads = 8;

// The entries that q's history takes, each with its newline: all of them in `lines`, or, where
// `to` is a descriptor, what is left of them after the blocks already written there; and how
// many were left out as they hold a secret, under `rule`.
struct Entries {
  ByteBuffer lines;
  size_t count;
  int to;       ///< where full blocks are written; -1 to keep every entry in `lines`
  bool failed;  ///< a write to `to` failed, with errno set
  size_t secret_count;
  SecretRule rule;
  /// Where entries may lie that are not copied into `lines` when long: the piece being read.
  std::string_view piece;
  ByteBuffer long_entries;  ///< LongEntry records, in the order of the entries
};

// An entry of at least a write block that lies in the piece read, not copied: it goes, with a
// newline, after the first `at` bytes of `lines`. A copy would cost a fault for each of its pages.
struct LongEntry {
  size_t at;
  const char* data;
  size_t size;
};

constexpr size_t kLongestCopiedEntry = kImportWriteBlock;

bool lies_in(std::string_view entry, std::string_view piece) {
  const auto begin = reinterpret_cast<uintptr_t>(piece.data());
  const auto at = reinterpret_cast<uintptr_t>(entry.data());
  return at >= begin && at - begin <= piece.size() && entry.size() <= piece.size() - (at - begin);
}

// Writes `size` bytes of entries at `data` to the end of `entries.to`.
void write_out(Entries& entries, const char* data, size_t size) {
  if (!entries.failed && !write_at_end(entries.to, data, size)) entries.failed = true;
#if defined(Q_HAVE_SYNC_FILE_RANGE)
  // The block starts on its way to the disk now, while the next ones are read: the fsync at the
  // end then waits for less. Only a hint: a failure shows at the fsync.
  if (!entries.failed) {
    const off_t end = lseek(entries.to, 0, SEEK_CUR);
    (void)sync_file_range(entries.to, end - static_cast<off_t>(size), static_cast<off_t>(size),
                          SYNC_FILE_RANGE_WRITE);
  }
#endif
}

void write_lines(Entries& entries) {
  write_out(entries, entries.lines.data, entries.lines.size);
  entries.lines.size = 0;
}

void take_entry(void* context, std::string_view entry) {
  if (is_left_out_of_history(entry)) return;
  Entries& entries = *static_cast<Entries*>(context);
  if (secret_under_rule(entry, entries.rule) != SecretKind::none) {
    ++entries.secret_count;
    return;
  }
  ++entries.count;
  if (entry.size() >= kLongestCopiedEntry && lies_in(entry, entries.piece)) {
    const LongEntry long_entry{entries.lines.size, entry.data(), entry.size()};
    append_bytes(entries.long_entries, reinterpret_cast<const char*>(&long_entry),
                 sizeof long_entry);
    return;
  }
  if (entries.to >= 0 && entries.lines.size + entry.size() + 1 > entries.lines.capacity &&
      entries.lines.size > 0)
    write_lines(entries);
  append_bytes(entries.lines, entry.data(), entry.size());
  append_byte(entries.lines, '\n');
}

void drop_entry(void*, std::string_view) {}

// Takes back every entry so far, as if the shell's file had been empty: a file that cannot be
// read to its end gives none.
void drop_entries(Entries& entries, HistoryReading& reading) {
  reading.sink = {drop_entry, nullptr};
  finish_history_reading(reading, {});
  entries.lines.size = 0;
  entries.count = 0;
  entries.secret_count = 0;
  if (entries.to >= 0 && (ftruncate(entries.to, 0) != 0 || lseek(entries.to, 0, SEEK_SET) != 0))
    entries.failed = true;
}

// What a thread does with a slot: reads and judges a piece; settles parts of the entries that
// wait for the end; or judges a piece of those.
enum class SlotJob : unsigned char { read_piece, settle_parts, judge_waiting };

// A block of the shell's file whose first `piece` bytes a thread reads and judges into
// `entries`, as `reading` (a copy, its sink there) says; the bytes after the piece go on to the
// next slot. At the end, the slot's thread settles the waiting parts from `index` on, `step` apart,
// or judges the waiting piece `index`.
struct ImportSlot {
  ByteBuffer block;
  size_t piece;
  HistoryReading reading;
  Entries entries;
  PieceItems items;  ///< fish's items, taken into the reading in order
  SlotJob job;
  size_t index;
  size_t step;
  ByteBuffer room;  ///< memory of this slot's settling
};

void judge_piece(void* context, size_t number) {
  ImportSlot& slot = static_cast<ImportSlot*>(context)[number];
  switch (slot.job) {
    case SlotJob::read_piece:
      slot.entries.piece = {slot.block.data, slot.piece};
      read_piece_apart(slot.reading, slot.entries.piece, slot.items);
      break;
    case SlotJob::settle_parts:
      for (size_t part = slot.index; part < waiting_parts(slot.reading); part += slot.step)
        settle_waiting_part(slot.reading, part, slot.room);
      break;
    case SlotJob::judge_waiting:
      slot.entries.piece = {};
      hand_on_waiting_piece(slot.reading, slot.index, {take_entry, &slot.entries});
      break;
  }
}

// How many threads read and judge the pieces of a file of `size` bytes besides the one that reads
// and writes the files: none where the file is too small to share.
size_t import_threads(size_t size) {
  const size_t pieces = size / kImportReadBlock;
  if (pieces < 2) return 0;
  return std::min({processors_online() - 1, kMostImportThreads, pieces});
}

// Bytes of entries go to `entries`: written out, or kept with the others.
void put_out(Entries& entries, const char* data, size_t size) {
  if (entries.to >= 0) {
    write_out(entries, data, size);
  } else {
    append_bytes(entries.lines, data, size);
  }
}

// The judged entries of `slot` go to `entries`, the long ones where they stand among the others,
// and its fish items to `reading`.
void take_slot(Entries& entries, HistoryReading& reading, ImportSlot& slot) {
  if (slot.job == SlotJob::read_piece) take_piece_items(reading, slot.items);
  const ByteBuffer& lines = slot.entries.lines;
  const ByteBuffer& records = slot.entries.long_entries;
  size_t done = 0;  // bytes of `lines` put out
  for (size_t at = 0; at < records.size; at += sizeof(LongEntry)) {
    LongEntry long_entry;
    memcpy(&long_entry, records.data + at, sizeof long_entry);
    put_out(entries, lines.data + done, long_entry.at - done);
    put_out(entries, long_entry.data, long_entry.size);
    put_out(entries, "\n", 1);
    done = long_entry.at;
  }
  put_out(entries, lines.data + done, lines.size - done);
  entries.count += slot.entries.count;
  entries.secret_count += slot.entries.secret_count;
  slot.entries.lines.size = 0;
  slot.entries.long_entries.size = 0;
  slot.entries.count = 0;
  slot.entries.secret_count = 0;
}

// The slots through which the shell's file goes, in turn: `handed` of them handed to the threads
// so far, `taken` of those taken back, in order. The threads start with the first piece that is
// not the file's last: a file that comes in one piece (one long line) is read without them, whose
// start and end would cost more than they share.
struct ImportSlots {
  ImportSlot* slots;
  size_t count;
  size_t threads;
  Workers* workers;  ///< null until the threads start, and where none could
  size_t handed;
  size_t taken;
};

ImportSlots start_slots(size_t threads, const Entries& entries) {
  ImportSlots slots{};
  slots.count = threads == 0 ? 1 : threads + 2;
  slots.slots = static_cast<ImportSlot*>(alloc_or_die(slots.count * sizeof(ImportSlot)));
  for (size_t i = 0; i < slots.count; ++i) {
    ImportSlot& slot = slots.slots[i];
    slot = {};
    reserve_bytes(slot.block, kImportReadBlock);
    slot.entries.to = -1;
    slot.entries.rule = entries.rule;
  }
  slots.threads = threads;
  return slots;
}

// Hands in `slot`, free, to do `job` as `reading` stands now.
void hand_in_job(ImportSlots& slots, ImportSlot& slot, const HistoryReading& reading, SlotJob job) {
  slot.reading = reading;
  slot.reading.sink = {take_entry, &slot.entries};
  slot.reading.writable = true;
  slot.job = job;
  hand_in_slot(slots.workers, {judge_piece, slots.slots}, static_cast<size_t>(&slot - slots.slots));
}

// Takes back, in order, the slots handed in and not yet taken, until `in_work` are left.
void take_slots(ImportSlots& slots, Entries& entries, HistoryReading& reading, size_t in_work) {
  for (; slots.handed - slots.taken > in_work; ++slots.taken) {
    const size_t number = slots.taken % slots.count;
    wait_for_slot(slots.workers, number);
    take_slot(entries, reading, slots.slots[number]);
  }
}

void free_slots(ImportSlots& slots) {
  stop_workers(slots.workers);
  for (size_t i = 0; i < slots.count; ++i) {
    free(slots.slots[i].block.data);
    free(slots.slots[i].entries.lines.data);
    free(slots.slots[i].entries.long_entries.data);
    free(slots.slots[i].room.data);
    free_piece_items(slots.slots[i].items);
  }
  free(slots.slots);
}

// The entries that wait for the end of the reading: a slot for each thread settles parts of them,
// then they are judged a piece in a slot, and taken back in order.
void judge_waiting_entries(ImportSlots& slots, Entries& entries, HistoryReading& reading) {
  const size_t parts = std::min(std::max<size_t>(slots.threads, 1), waiting_parts(reading));
  for (size_t i = 0; i < parts; ++i) {
    ImportSlot& slot = slots.slots[i];
    slot.index = i;
    slot.step = parts;
    hand_in_job(slots, slot, reading, SlotJob::settle_parts);
  }
  for (size_t i = 0; i < parts; ++i)
    wait_for_slot(slots.workers, i);
  for (size_t piece = 0; piece < waiting_pieces(reading); ++piece) {
    take_slots(slots, entries, reading, slots.count - 1);
    ImportSlot& slot = slots.slots[slots.handed % slots.count];
    slot.index = piece;
    hand_in_job(slots, slot, reading, SlotJob::judge_waiting);
    ++slots.handed;
  }
  take_slots(slots, entries, reading, 0);
}

// An entry longer than this is read on to its end at once, without looks for a piece's end on
// the way: such a line (of random bytes, say) would be searched whole for nothing.
constexpr size_t kLongestSharedEntry = 8 * kImportReadBlock;

// Fills the block of `slot` from `fd` until its bytes hold a piece, and sets `slot.piece` (0 when
// none before the end of the file). 0 at the end of the file, 1 when there is more, -1 on a
// read error. `left` is what the file has left to read, where it says: an entry that outgrows
// the block makes room for all of it at once, without a copy for each doubling, and is read a
// block at a time, so that a piece ends soon after it and the rest is shared out again.
int fill_slot(int fd, ImportSlot& slot, HistoryReading& reading, size_t& left) {
  ByteBuffer& block = slot.block;
  for (;;) {
    if (block.size == block.capacity) reserve_bytes(block, std::max(block.capacity, left + 1));
    const size_t room = block.size >= kLongestSharedEntry
                            ? block.capacity - block.size
                            : std::min(block.capacity - block.size, kImportReadBlock);
    const ssize_t got = read(fd, block.data + block.size, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    block.size += static_cast<size_t>(got);
    left -= std::min(left, static_cast<size_t>(got));
    if (got == 0 || block.size >= kImportReadBlock) {
      slot.piece = next_piece_size(reading, {block.data, block.size});
      if (got == 0) return 0;
      if (slot.piece > 0) return 1;
    }
  }
}

// Hands the shell's file `fd` to `reading` a piece at a time, the pieces judged on threads where
// the format lets them, into `entries` in the file's order; false on a read error.
bool read_pieces(int fd, HistoryReading& reading, Entries& entries) {
  struct stat info;
  size_t left =
      fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0;
  ImportSlots slots = start_slots(import_threads(left), entries);
  const ImportSlot* previous = nullptr;
  int more = 1;
  while (more > 0) {
    // A slot's block is free once the piece it held last is taken back.
    take_slots(slots, entries, reading, slots.count - 1);
    ImportSlot& slot = slots.slots[slots.handed % slots.count];
    // The bytes after the last piece come first.
    if (previous == &slot) {
      memmove(slot.block.data, slot.block.data + slot.piece, slot.block.size - slot.piece);
      slot.block.size -= slot.piece;
    } else {
      slot.block.size = 0;
      if (previous != nullptr)
        append_bytes(slot.block, previous->block.data + previous->piece,
                     previous->block.size - previous->piece);
    }
    more = fill_slot(fd, slot, reading, left);
    if (more < 0) break;
    if (slot.piece > 0) {
      if (more > 0 && slots.threads > 0 && slots.workers == nullptr)
        slots.workers = start_workers(slots.threads, slots.count, {judge_piece, slots.slots});
      hand_in_job(slots, slot, reading, SlotJob::read_piece);
      ++slots.handed;
    }
    previous = &slot;
  }
  if (more == 0) {
    take_slots(slots, entries, reading, 0);
    read_last_piece(
        reading, {previous->block.data + previous->piece, previous->block.size - previous->piece});
    judge_waiting_entries(slots, entries, reading);
    end_history_reading(reading);
  }
  free_slots(slots);
  return more == 0;
}

// The entries of the shell's history that hold no secret under `rule`; written to `to` as they
// come unless it is -1, and then all of them in `lines`.
Entries read_entries(const ImportRequest& request, int to, SecretRule rule) {
  Entries entries{};
  entries.to = to;
  entries.rule = rule;
  reserve_bytes(entries.lines, kImportWriteBlock);
  HistoryReading reading = start_history_reading(request.format, {take_entry, &entries});
  const int fd = open_shell_history(request.from);
  if (fd < 0) {
    finish_history_reading(reading, {});
  } else {
    if (!read_pieces(fd, reading, entries)) drop_entries(entries, reading);
    close(fd);
  }
  if (to >= 0) write_lines(entries);
  return entries;
}

void report_count(const ImportRequest& request, const Entries& entries) {
  char number[24];
  const int digits = snprintf(number, sizeof number, "%zu", entries.count);
  char left_out[24];
  const int left_out_digits = snprintf(left_out, sizeof left_out, "%zu", entries.secret_count);
  const std::string_view from = request.from != nullptr ? request.from : message::kNoHistoryFile;
  iovec pieces[] = {
      {const_cast<char*>(message::kImportedPrefix.data()), message::kImportedPrefix.size()},
      {number, static_cast<size_t>(digits)},
      {const_cast<char*>(message::kImportedFrom.data()), message::kImportedFrom.size()},
      {const_cast<char*>(from.data()), from.size()},
      {const_cast<char*>(message::kLeftOutBefore.data()), message::kLeftOutBefore.size()},
      {left_out, static_cast<size_t>(left_out_digits)},
      {const_cast<char*>(message::kLeftOutAfter.data()), message::kLeftOutAfter.size()},
      {const_cast<char*>("\n"), 1},
  };
  // The part about secrets only when some were left out.
  if (entries.secret_count == 0) {
    pieces[4] = pieces[7];
    (void)!writev(STDERR_FILENO, pieces, 5);
    return;
  }
  (void)!writev(STDERR_FILENO, pieces, 8);
}

// Appends the entries to q's history file as it stands, which must be empty; in one write, so
// that a line recorded meanwhile stays whole. Yields the exit status.
int append_into_empty(const char* path, const ByteBuffer& lines) {
  WalkFailure failure;
  const int fd = open_trusted_regular_file(path, O_RDWR | O_APPEND | O_NONBLOCK, nullptr, failure);
  if (fd < 0) fail_walk(path, failure);
  struct stat info;
  if (fstat(fd, &info) != 0) fail_with_errno(path);
  if (info.st_size != 0) fail(path, message::kNotEmptyNothingImported);
  if (!write_at_end(fd, lines.data, lines.size)) fail_with_errno(path);
  close(fd);
  return 0;
}

// The entries written to the temporary file, read back whole for the ways out that need them in
// one write.
ByteBuffer written_entries(int temporary, const char* path) {
  struct stat info;
  if (fstat(temporary, &info) != 0) fail_with_errno(path);
  ByteBuffer lines{};
  reserve_bytes(lines, static_cast<size_t>(info.st_size) + 1);
  while (lines.size < static_cast<size_t>(info.st_size)) {
    const ssize_t got =
        pread(temporary, lines.data + lines.size, static_cast<size_t>(info.st_size) - lines.size,
              static_cast<off_t>(lines.size));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) fail_with_errno(path);
    lines.size += static_cast<size_t>(got);
  }
  return lines;
}

// Writes the entries to a new file at the path, which nobody made meanwhile: where the file
// system has no hard links, the entries cannot appear at once, and come in one write instead.
bool write_new_file(const TrustedFolder& folder, const char* path, int temporary) {
  const int fd = openat(folder.fd, folder.leaf, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    fail_with_errno(path);
  }
  const ByteBuffer lines = written_entries(temporary, path);
  if (!write_at_end(fd, lines.data, lines.size)) fail_with_errno(path);
  free(lines.data);
  close(fd);
  return true;
}

// Puts the written temporary file at the path if the path is still free; false when another
// file took it first.
bool publish(const TrustedFolder& folder, const char* path, int temporary) {
  if (linkat(folder.fd, temp_file_name(), folder.fd, folder.leaf, 0) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP)
    return write_new_file(folder, path, temporary);
  fail_with_errno(path);
}

// Imports into a missing file; yields the exit status. The entries go to the temporary file as
// they are read.
int import_into_missing(const ImportRequest& request, const TrustedFolder& folder, const char* path,
                        SecretRule rule) {
  const int temporary = create_temporary(folder.fd, path);
  const Entries entries = read_entries(request, temporary, rule);
  free(entries.lines.data);
  if (entries.failed || fsync(temporary) != 0) fail_with_errno(path);
  const bool published = publish(folder, path, temporary);
  if (!published && !request.if_missing) {
    // Another start made the file first.
    const ByteBuffer lines = written_entries(temporary, path);
    remove_temp_file();
    append_into_empty(path, lines);
    free(lines.data);
  }
  close(temporary);
  remove_temp_file();
  if (!published && request.if_missing) return 1;
  if (!request.if_missing || entries.count > 0 || entries.secret_count > 0)
    report_count(request, entries);
  return 0;
}

}  // namespace

int run_import(int argc, char** argv, const Environment& environment) {
  ImportRequest request{};
  if (!parse_request(argc, argv, request)) {
    report(message::kImportUsage);
    return 2;
  }
  const char* const path = history_path_or_fail(environment.history);
  TrustedFolder folder;
  WalkFailure failure;
  if (!open_trusted_folder(path, true, folder, failure)) fail_walk(path, failure);
  remove_left_temp_files(folder.fd, folder.leaf);
  struct stat info;
  if (fstatat(folder.fd, folder.leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) fail_with_errno(path);
    const LoadedSecretRule secrets = load_secret_rule(environment);
    const int status = import_into_missing(request, folder, path, secrets.rule);
    free(secrets.words.data);
    free(folder.leaf);
    return status;
  }
  free(folder.leaf);
  if (request.if_missing) return 1;
  // On demand, into an empty file: refused before the shell's history is read when not empty.
  const int fd = open_trusted_file(path, O_RDONLY | O_NONBLOCK, nullptr, failure);
  if (fd < 0) fail_walk(path, failure);
  if (fstat(fd, &info) != 0) fail_with_errno(path);
  if (S_ISREG(info.st_mode) && info.st_size != 0) fail(path, message::kNotEmptyNothingImported);
  close(fd);
  const LoadedSecretRule secrets = load_secret_rule(environment);
  const Entries entries = read_entries(request, -1, secrets.rule);
  free(secrets.words.data);
  const int status = append_into_empty(path, entries.lines);
  report_count(request, entries);
  free(entries.lines.data);
  return status;
}
