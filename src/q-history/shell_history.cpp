// Readers of the shells' history files, each as its shell reads the file.
#include "q-history/shell_history.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "core/base.h"
#include "core/search.h"

namespace {

// The reader of fish's history finds each command in a table of this many slots at first (a
// power of two), which doubles once half full.
constexpr size_t kFirstFishTableSize = 1024;

std::string_view view(const ByteBuffer& bytes) {
  return {bytes.data, bytes.size};
}

void hand_on(const EntrySink& sink, const char* from, const char* end) {
  sink.take(sink.context, {from, static_cast<size_t>(end - from)});
}

// bash --------------------------------------------------------------------------------------

// bash's timestamp line: its comment character, then a digit.
bool is_bash_timestamp(const char* from, const char* end) {
  return end - from >= 2 && from[0] == '#' && from[1] >= '0' && from[1] <= '9';
}

// The entry that the lines after a timestamp make: held as a view of its first line until a
// second one comes, then copied.
struct JoinedEntry {
  const char* first;
  const char* first_end;
  bool copied;
  ByteBuffer joined;
};

void flush(JoinedEntry& entry, const EntrySink& sink) {
  if (entry.copied) {
    sink.take(sink.context, view(entry.joined));
  } else if (entry.first != nullptr) {
    hand_on(sink, entry.first, entry.first_end);
  }
  entry.first = nullptr;
  entry.copied = false;
  entry.joined.size = 0;
}

void join(JoinedEntry& entry, const char* from, const char* end) {
  if (!entry.copied) {
    append_bytes(entry.joined, entry.first, static_cast<size_t>(entry.first_end - entry.first));
    entry.copied = true;
  }
  append_byte(entry.joined, '\n');
  append_bytes(entry.joined, from, static_cast<size_t>(end - from));
}

// zsh ---------------------------------------------------------------------------------------

constexpr char kZshMeta = static_cast<char>(0x83);

// zsh writes a backslash that ends a command with a space after it, so that it reads as no
// continuation: the reader drops one space after a final backslash.
const char* zsh_line_end(const char* from, const char* end) {
  const char* last = end;
  while (last > from && last[-1] == ' ')
    --last;
  return last != end && last > from && last[-1] == '\\' ? end - 1 : end;
}

// The command of an entry: past `: start:elapsed;` where the entry starts with a colon, and past
// the backslash that zsh writes before a command's own first colon.
const char* zsh_command_start(const char* from, const char* end) {
  if (from < end && from[0] == ':') {
    const char* colon = first_byte_from(from + 1, end, ':');
    if (colon == end) return end;
    const char* semicolon = first_byte_from(colon + 1, end, ';');
    return semicolon == end ? end : semicolon + 1;
  }
  if (end - from >= 2 && from[0] == '\\' && from[1] == ':') return from + 1;
  return from;
}

// Decodes in place the metafied bytes from `meta`, the first of them, to `end`; yields the new
// end.
char* decode_in_place(char* meta, char* end) {
  char* to = meta;
  while (meta != end) {
    // A metafied byte at the very end has nothing to decode: it stays as it is.
    if (meta + 1 == end) {
      *to++ = kZshMeta;
      return to;
    }
    *to++ = static_cast<char>(meta[1] ^ 32);
    const char* from = meta + 2;
    meta = first_byte_from(meta + 2, end, kZshMeta);
    memmove(to, from, static_cast<size_t>(meta - from));
    to += meta - from;
  }
  return to;
}

// Hands on the command of the entry [from, end), its metafied bytes decoded where `metafied`
// says that the bytes may hold one: in place where `writable`, else into `decoded`.
void hand_on_zsh_entry(const char* from, const char* end, bool metafied, bool writable,
                       ByteBuffer& decoded, const EntrySink& sink) {
  from = zsh_command_start(from, end);
  const char* meta = metafied ? first_byte_from(from, end, kZshMeta) : end;
  if (meta == end) {
    hand_on(sink, from, end);
    return;
  }
  if (writable) {
    // The caller's bytes, which nothing reads again.
    char* const start = const_cast<char*>(from);
    hand_on(sink, start, decode_in_place(start + (meta - from), start + (end - from)));
    return;
  }
  decoded.size = 0;
  reserve_bytes(decoded, static_cast<size_t>(end - from));
  append_bytes(decoded, from, static_cast<size_t>(end - from));
  char* const start = decoded.data;
  decoded.size =
      static_cast<size_t>(decode_in_place(start + (meta - from), start + (end - from)) - start);
  sink.take(sink.context, view(decoded));
}

// fish --------------------------------------------------------------------------------------

bool starts_with(const char* from, const char* end, std::string_view prefix) {
  return static_cast<size_t>(end - from) >= prefix.size() &&
         memcmp(from, prefix.data(), prefix.size()) == 0;
}

// fish's escapes: a backslash before a backslash stands for one, before an n for a newline; any
// other backslash stands for itself.
void append_unescaped(ByteBuffer& into, const char* from, const char* end) {
  for (const char* slash; (slash = first_byte_from(from, end, '\\')) != end;) {
    append_bytes(into, from, static_cast<size_t>(slash - from));
    if (slash + 1 < end && slash[1] == 'n') {
      append_byte(into, '\n');
      from = slash + 2;
    } else {
      append_byte(into, '\\');
      from = slash + 1 < end && slash[1] == '\\' ? slash + 2 : slash + 1;
    }
  }
  append_bytes(into, from, static_cast<size_t>(end - from));
}

// The command of the item that starts with the line [from, end), or false when fish cannot
// decode the line as an item. The command is a view of the line where it holds no escape, else
// decoded into `decoded`.
bool fish_command(const char* from, const char* end, ByteBuffer& decoded,
                  std::string_view& command) {
  // fish ignores what a history written by fish 1 repeats.
  constexpr std::string_view kDoubleCommand = "- cmd: - cmd: ";
  while (static_cast<size_t>(end - from) > kDoubleCommand.size() &&
         starts_with(from, end, kDoubleCommand))
    from += 7;
  if (starts_with(from, end, "- cmd:    when:")) return false;
  const char* colon = first_byte_from(from, end, ':');
  if (colon == end || std::string_view(from, static_cast<size_t>(colon - from)) != "- cmd")
    return false;
  const char* value = colon + 1 < end && colon[1] == ' ' ? colon + 2 : colon + 1;
  if (first_byte_from(value, end, '\\') == end) {
    command = {value, static_cast<size_t>(end - value)};
    return true;
  }
  decoded.size = 0;
  append_unescaped(decoded, value, end);
  command = view(decoded);
  return true;
}

uint64_t hash_of(std::string_view text) {
  uint64_t hash = 0x9e3779b97f4a7c15ULL ^ text.size();
  const char* at = text.data();
  size_t left = text.size();
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    memcpy(&word, at, 8);
    hash = (hash ^ word) * 0xff51afd7ed558ccdULL;
    hash ^= hash >> 32;
  }
  uint64_t tail = 0;
  memcpy(&tail, at, left);
  hash = (hash ^ tail) * 0xc4ceb9fe1a85ec53ULL;
  return hash ^ (hash >> 29);
}

// One command that fish's file holds, however often.
struct DistinctCommand {
  size_t offset;  ///< where its bytes lie in the block of commands
  size_t length;
  uint64_t hash;
};

// The commands of fish's items, each once, found by a table of their numbers. A slot holds the
// high half of the command's hash above its number, so that most probes need no look at the
// command itself; the numbers stay below 2^32, as the commands' records would not fit in memory
// long before.
struct FishCommands {
  ByteBuffer bytes;
  DistinctCommand* distinct;
  size_t count;
  size_t capacity;
  uint64_t* table;  ///< kEmptySlot, or a hash's high half and a number; a power of two in size
  size_t table_size;
};

// Every bit set: a table is emptied by setting every byte.
constexpr uint64_t kEmptySlot = UINT64_MAX;

uint64_t slot_value(uint64_t hash, size_t number) {
  return (hash >> 32 << 32) | number;
}

void empty_slots(uint64_t* table, size_t size) {
  memset(table, 0xff, size * sizeof(uint64_t));
}

uint64_t* empty_table(size_t size) {
  uint64_t* table = static_cast<uint64_t*>(alloc_or_die(size * sizeof(uint64_t)));
  empty_slots(table, size);
  return table;
}

// Doubles the table once it is half full, so that a look-up probes a few slots.
void grow_table(FishCommands& commands) {
  if (commands.table != nullptr && 2 * (commands.count + 1) <= commands.table_size) return;
  const size_t size = commands.table == nullptr ? kFirstFishTableSize : 2 * commands.table_size;
  uint64_t* table = empty_table(size);
  for (size_t i = 0; i < commands.count; ++i) {
    size_t slot = commands.distinct[i].hash & (size - 1);
    while (table[slot] != kEmptySlot)
      slot = (slot + 1) & (size - 1);
    table[slot] = slot_value(commands.distinct[i].hash, i);
  }
  free(commands.table);
  commands.table = table;
  commands.table_size = size;
}

// The number of `command`, whose hash_of is `hash`, among the distinct ones, added when new.
size_t number_of(FishCommands& commands, std::string_view command, uint64_t hash) {
  grow_table(commands);
  const size_t mask = commands.table_size - 1;
  const uint64_t high = hash >> 32 << 32;
  size_t slot = hash & mask;
  for (; commands.table[slot] != kEmptySlot; slot = (slot + 1) & mask) {
    if ((commands.table[slot] & ~uint64_t{UINT32_MAX}) != high) continue;
    const size_t number = commands.table[slot] & UINT32_MAX;
    const DistinctCommand& known = commands.distinct[number];
    if (known.hash == hash &&
        std::string_view(commands.bytes.data + known.offset, known.length) == command)
      return number;
  }
  if (commands.count == commands.capacity) {
    commands.capacity = commands.capacity == 0 ? 256 : 2 * commands.capacity;
    commands.distinct = static_cast<DistinctCommand*>(
        realloc_or_die(commands.distinct, commands.capacity * sizeof(DistinctCommand)));
  }
  commands.distinct[commands.count] = {commands.bytes.size, command.size(), hash};
  append_bytes(commands.bytes, command.data(), command.size());
  commands.table[slot] = slot_value(hash, commands.count);
  return commands.count++;
}

// Forgets every command, keeping the room they took.
void clear_commands(FishCommands& commands) {
  commands.bytes.size = 0;
  commands.count = 0;
  if (commands.table != nullptr) empty_slots(commands.table, commands.table_size);
}

void free_commands(FishCommands& commands) {
  free(commands.bytes.data);
  free(commands.distinct);
  free(commands.table);
}

// The entries of bash's lines in `file`, those after each timestamp joined where `joins`.
void read_bash_lines(std::string_view file, bool joins, const EntrySink& sink) {
  const char* at = file.data();
  const char* const end = at + file.size();
  JoinedEntry entry{};
  bool after_timestamp = false;
  // One look for a NUL over all the lines spares one a line where there is none.
  const bool nul = !file.empty() && memchr(file.data(), '\0', file.size()) != nullptr;
  // A line without its newline is not read: bash leaves out the last one.
  for (const char* newline; at < end && (newline = first_byte_from(at, end, '\n')) != end;
       at = newline + 1) {
    const char* line_end = newline > at && newline[-1] == '\r' ? newline - 1 : newline;
    // bash keeps its lines as C strings.
    if (nul) line_end = first_byte_from(at, line_end, '\0');
    if (line_end == at) continue;
    if (is_bash_timestamp(at, line_end)) {
      after_timestamp = true;
    } else if (!joins) {
      hand_on(sink, at, line_end);
    } else if (after_timestamp || entry.first == nullptr) {
      flush(entry, sink);
      entry.first = at;
      entry.first_end = line_end;
      after_timestamp = false;
    } else {
      join(entry, at, line_end);
    }
  }
  flush(entry, sink);
  free(entry.joined.data);
}

// The entries of zsh's lines in `file`.
void read_zsh_lines(std::string_view file, bool writable, const EntrySink& sink) {
  const char* at = file.data();
  const char* const end = at + file.size();
  ByteBuffer joined{};
  ByteBuffer decoded{};
  // One look for a metafied byte over all the lines spares one an entry where there is none.
  const bool metafied = !file.empty() && memchr(file.data(), kZshMeta, file.size()) != nullptr;
  while (at < end) {
    const char* newline = first_byte_from(at, end, '\n');
    // A last line without its newline is read as it stands.
    if (newline == end) {
      hand_on_zsh_entry(at, end, metafied, writable, decoded, sink);
      break;
    }
    if (newline == at || newline[-1] != '\\') {
      hand_on_zsh_entry(at, zsh_line_end(at, newline), metafied, writable, decoded, sink);
      at = newline + 1;
      continue;
    }
    // A backslash before the newline continues the entry on the next line, with the newline
    // in the backslash's place.
    joined.size = 0;
    bool whole = false;
    const char* entry_end = nullptr;
    for (;;) {
      append_bytes(joined, at, static_cast<size_t>(newline - 1 - at));
      append_byte(joined, '\n');
      at = newline + 1;
      // zsh drops an entry that the file's end cuts off after a continuation.
      if (at == end) break;
      newline = first_byte_from(at, end, '\n');
      if (newline == end) {
        append_bytes(joined, at, static_cast<size_t>(end - at));
        entry_end = joined.data + joined.size;
        whole = true;
        at = end;
        break;
      }
      if (newline == at || newline[-1] != '\\') {
        append_bytes(joined, at, static_cast<size_t>(newline - at));
        entry_end = zsh_line_end(joined.data, joined.data + joined.size);
        whole = true;
        at = newline + 1;
        break;
      }
    }
    if (whole) hand_on_zsh_entry(joined.data, entry_end, metafied, true, decoded, sink);
  }
  free(joined.data);
  free(decoded.data);
}

// The distinct commands of all pieces are settled in this many parts, by the top bits of their
// hashes: each part apart from the others, and on a thread of its own where the caller has them.
constexpr unsigned kFishPartBits = 6;
constexpr size_t kFishParts = size_t{1} << kFishPartBits;

size_t part_of(uint64_t hash) {
  return static_cast<size_t>(hash >> (64 - kFishPartBits));
}

// A distinct command of a piece, as the settling looks at it: its hash beside its number, so
// that the look goes through the piece's records only where the hashes match.
struct PartEntry {
  uint64_t hash;
  uint32_t number;
};

// What a piece of fish's file leaves for the end: its distinct commands, in the order of their
// last use in the piece, grouped by part, each marked once a later piece is found to run it too.
struct FishPiece {
  ByteBuffer bytes;
  DistinctCommand* distinct;
  size_t count;                        ///< of distinct commands
  uint32_t* order;                     ///< their numbers, in the order of their last use
  PartEntry* by_part;                  ///< grouped by part
  size_t part_starts[kFishParts + 1];  ///< where each part starts in `by_part`, and the end
  unsigned char* replaced;             ///< for each number, whether a later piece runs it
};

void free_fish_piece(FishPiece& piece) {
  free(piece.bytes.data);
  free(piece.distinct);
  free(piece.order);
  free(piece.by_part);
  free(piece.replaced);
}

// The items of a piece of fish's file, read apart from the others: their distinct commands, each
// with the number of the piece's last item that runs it, in `piece` once read; the table and the
// other room stay for the next piece.
struct FishItems {
  FishCommands commands;
  ByteBuffer decoded;
  uint32_t* items;  ///< the number of the distinct command of each item, in the file's order
  size_t count;
  size_t capacity;
  size_t* last_use;  ///< for each distinct command, the number of the last item that runs it
  size_t last_use_capacity;
  FishPiece piece;
};

// Groups the distinct commands of `fish` by part into its piece, none of them replaced yet.
void group_by_part(FishItems& fish) {
  FishPiece& piece = fish.piece;
  const size_t count = fish.commands.count;
  size_t* const starts = piece.part_starts;
  std::fill_n(starts, kFishParts + 1, 0);
  for (size_t i = 0; i < count; ++i)
    ++starts[part_of(fish.commands.distinct[i].hash) + 1];
  std::partial_sum(starts, starts + kFishParts + 1, starts);
  size_t next[kFishParts];  // where each part's next entry goes
  std::copy_n(starts, kFishParts, next);
  piece.by_part = static_cast<PartEntry*>(alloc_or_die(count * sizeof(PartEntry)));
  for (size_t i = 0; i < count; ++i) {
    const uint64_t hash = fish.commands.distinct[i].hash;
    piece.by_part[next[part_of(hash)]++] = {hash, static_cast<uint32_t>(i)};
  }
  piece.replaced = static_cast<unsigned char*>(alloc_or_die(count));
  memset(piece.replaced, 0, count);
}

void read_fish_lines(FishItems& fish, std::string_view file) {
  clear_commands(fish.commands);
  // Room for the commands at once, which takes memory only as they fill it.
  reserve_bytes(fish.commands.bytes, file.size());
  fish.count = 0;
  const char* at = file.data();
  const char* const end = at + file.size();
  for (const char* newline; at < end && (newline = first_byte_from(at, end, '\n')) != end;
       at = newline + 1) {
    // Lines that start with a space lie inside an item; fish passes over short lines and YAML's
    // document marks.
    if (at[0] == ' ' || newline - at < 3) continue;
    if (at[0] == '%' || starts_with(at, newline, "---") || starts_with(at, newline, "..."))
      continue;
    std::string_view command;
    // A command that fish decodes as empty ends fish's own reading; here it is passed over, as
    // is a line that fish cannot decode.
    if (!fish_command(at, newline, fish.decoded, command) || command.empty()) continue;
    if (fish.count == fish.capacity) {
      fish.capacity = fish.capacity == 0 ? 256 : 2 * fish.capacity;
      fish.items =
          static_cast<uint32_t*>(realloc_or_die(fish.items, fish.capacity * sizeof(uint32_t)));
    }
    const size_t number = number_of(fish.commands, command, hash_of(command));
    if (number == fish.last_use_capacity) {
      fish.last_use_capacity = std::max<size_t>(256, 2 * fish.last_use_capacity);
      fish.last_use = static_cast<size_t*>(
          realloc_or_die(fish.last_use, fish.last_use_capacity * sizeof(size_t)));
    }
    fish.last_use[number] = fish.count;
    fish.items[fish.count++] = static_cast<uint32_t>(number);
  }
  // Each distinct command where it was last used, in place: the k-th comes from an item at k or
  // after.
  size_t kept = 0;
  for (size_t i = 0; i < fish.count; ++i) {
    if (fish.last_use[fish.items[i]] == i) fish.items[kept++] = fish.items[i];
  }
  FishPiece& piece = fish.piece;
  free_fish_piece(piece);
  piece = {};
  piece.count = kept;
  if (kept == 0) return;
  group_by_part(fish);
  // The piece takes the commands and their order; the table stays.
  piece.bytes = fish.commands.bytes;
  piece.distinct = fish.commands.distinct;
  piece.order = fish.items;
  fish.commands.bytes = {};
  fish.commands.distinct = nullptr;
  fish.commands.capacity = 0;
  fish.items = nullptr;
  fish.capacity = 0;
}

void free_fish_items(FishItems& fish) {
  free(fish.items);
  free(fish.last_use);
  free(fish.decoded.data);
  free_commands(fish.commands);
  free_fish_piece(fish.piece);
}

// The pieces of fish's file taken so far, in the file's order.
struct FishReading {
  FishPiece* pieces;
  size_t piece_count;
  size_t piece_capacity;
  FishItems piece;  ///< room for a piece read here
};

// Takes the piece of `items`, read apart, into the reading, leaving `items` without it.
void take_fish_items(FishReading& fish, FishItems& items) {
  if (items.piece.count == 0) return;
  if (fish.piece_count == fish.piece_capacity) {
    fish.piece_capacity = fish.piece_capacity == 0 ? 16 : 2 * fish.piece_capacity;
    fish.pieces = static_cast<FishPiece*>(
        realloc_or_die(fish.pieces, fish.piece_capacity * sizeof(FishPiece)));
  }
  fish.pieces[fish.piece_count++] = items.piece;
  items.piece = {};
}

// A command seen in a later piece: a piece's number and one of its distinct commands'. The
// pieces, each of a line or more, stay below 2^32 as the commands' numbers do.
struct SeenCommand {
  uint64_t hash;
  uint32_t piece;  ///< one more than the piece's number; 0 for an empty slot
  uint32_t number;
};

std::string_view text_of(const FishPiece& piece, const DistinctCommand& command) {
  return {piece.bytes.data + command.offset, command.length};
}

// Marks, in one part, each command that a later piece runs too: the pieces from the last, each
// command looked for among those of the pieces after it. `room` holds the table.
void settle_fish_part(const FishReading& fish, size_t part, ByteBuffer& room) {
  size_t total = 0;
  for (size_t k = 0; k < fish.piece_count; ++k) {
    const FishPiece& piece = fish.pieces[k];
    total += piece.part_starts[part + 1] - piece.part_starts[part];
  }
  if (total == 0) return;
  size_t size = 16;
  while (size < 2 * total)
    size *= 2;
  room.size = 0;
  reserve_bytes(room, size * sizeof(SeenCommand));
  SeenCommand* const table = reinterpret_cast<SeenCommand*>(room.data);
  memset(table, 0, size * sizeof(SeenCommand));
  const size_t mask = size - 1;
  for (size_t k = fish.piece_count; k-- > 0;) {
    const FishPiece& piece = fish.pieces[k];
    for (size_t j = piece.part_starts[part]; j < piece.part_starts[part + 1]; ++j) {
      const PartEntry entry = piece.by_part[j];
      size_t slot = entry.hash & mask;
      for (; table[slot].piece != 0; slot = (slot + 1) & mask) {
        if (table[slot].hash != entry.hash) continue;
        const FishPiece& later = fish.pieces[table[slot].piece - 1];
        if (text_of(later, later.distinct[table[slot].number]) ==
            text_of(piece, piece.distinct[entry.number]))
          break;
      }
      if (table[slot].piece != 0) {
        piece.replaced[entry.number] = 1;
      } else {
        table[slot] = {entry.hash, static_cast<uint32_t>(k + 1), entry.number};
      }
    }
  }
}

// Hands on each command of piece `k` that no later piece runs, in the order of its last use, and
// frees the piece.
void hand_on_fish_piece(const FishReading& fish, size_t k, const EntrySink& sink) {
  FishPiece& piece = fish.pieces[k];
  for (size_t i = 0; i < piece.count; ++i) {
    const size_t number = piece.order[i];
    if (!piece.replaced[number]) sink.take(sink.context, text_of(piece, piece.distinct[number]));
  }
  free_fish_piece(piece);
  piece = {};
}

void free_fish_reading(FishReading& fish) {
  for (size_t k = 0; k < fish.piece_count; ++k)
    free_fish_piece(fish.pieces[k]);
  free(fish.pieces);
  free_fish_items(fish.piece);
}

bool is_bash_timestamp_at(std::string_view bytes, size_t at) {
  return is_bash_timestamp(bytes.data() + at, bytes.data() + bytes.size());
}

// Of the newlines in `bytes` from `from` on, the end of the last that ends a unit of the format:
// for zsh one that no backslash continues, for joined bash entries one that a timestamp follows;
// 0 when there is none.
size_t end_of_last_unit(std::string_view bytes, size_t from, HistoryFormat format, bool joins) {
  const char* const begin = bytes.data();
  for (const char* end = begin + bytes.size();;) {
    const char* newline = last_byte_before(best_byte_search(), begin + from, end, '\n');
    if (newline == nullptr) return 0;
    const size_t after = static_cast<size_t>(newline + 1 - begin);
    end = newline;
    if (format == HistoryFormat::zsh && newline > begin && newline[-1] == '\\') continue;
    if (joins && !(after + 2 <= bytes.size() && is_bash_timestamp_at(bytes, after))) continue;
    return after;
  }
}

}  // namespace

struct HistoryReading::Fish : FishReading {};
struct PieceItems::Fish : FishItems {};

HistoryReading start_history_reading(HistoryFormat format, EntrySink sink) {
  HistoryReading reading{format, sink, false,  format != HistoryFormat::bash_multiline,
                         false,  0,    nullptr};
  if (format == HistoryFormat::fish) {
    reading.fish = static_cast<HistoryReading::Fish*>(alloc_or_die(sizeof(HistoryReading::Fish)));
    *reading.fish = {};
  }
  return reading;
}

size_t next_piece_size(HistoryReading& reading, std::string_view bytes) {
  if (!reading.joins_known) {
    // bash joins lines only when the file starts with a timestamp, which these bytes start.
    if (bytes.size() < 2) return 0;
    reading.joins = is_bash_timestamp_at(bytes, 0);
    reading.joins_known = true;
  }
  // The bytes looked at before hold no end but in their last two, which may now be followed by
  // a timestamp.
  const size_t from = reading.looked_at > 2 ? reading.looked_at - 2 : 0;
  const size_t end =
      end_of_last_unit(bytes, std::min(from, bytes.size()), reading.format, reading.joins);
  reading.looked_at = end == 0 ? bytes.size() : 0;
  return end;
}

void read_history_piece(HistoryReading& reading, std::string_view piece) {
  switch (reading.format) {
    case HistoryFormat::bash:
    case HistoryFormat::bash_multiline:
      read_bash_lines(piece, reading.joins, reading.sink);
      break;
    case HistoryFormat::zsh:
      read_zsh_lines(piece, reading.writable, reading.sink);
      break;
    case HistoryFormat::fish:
      read_fish_lines(reading.fish->piece, piece);
      take_fish_items(*reading.fish, reading.fish->piece);
      break;
  }
}

void read_piece_apart(const HistoryReading& reading, std::string_view piece, PieceItems& items) {
  if (reading.format != HistoryFormat::fish) {
    HistoryReading apart = reading;
    read_history_piece(apart, piece);
    return;
  }
  if (items.fish == nullptr) {
    items.fish = static_cast<PieceItems::Fish*>(alloc_or_die(sizeof(PieceItems::Fish)));
    *items.fish = {};
  }
  read_fish_lines(*items.fish, piece);
}

void take_piece_items(HistoryReading& reading, PieceItems& items) {
  if (reading.fish != nullptr && items.fish != nullptr) take_fish_items(*reading.fish, *items.fish);
}

void free_piece_items(PieceItems& items) {
  if (items.fish == nullptr) return;
  free_fish_items(*items.fish);
  free(items.fish);
  items.fish = nullptr;
}

void read_last_piece(HistoryReading& reading, std::string_view rest) {
  if (!reading.joins_known) {
    reading.joins = is_bash_timestamp_at(rest, 0);
    reading.joins_known = true;
  }
  read_history_piece(reading, rest);
}

size_t waiting_parts(const HistoryReading& reading) {
  return reading.fish != nullptr ? kFishParts : 0;
}

void settle_waiting_part(const HistoryReading& reading, size_t part, ByteBuffer& room) {
  settle_fish_part(*reading.fish, part, room);
}

size_t waiting_pieces(const HistoryReading& reading) {
  return reading.fish != nullptr ? reading.fish->piece_count : 0;
}

void hand_on_waiting_piece(const HistoryReading& reading, size_t piece, EntrySink sink) {
  hand_on_fish_piece(*reading.fish, piece, sink);
}

void end_history_reading(HistoryReading& reading) {
  if (reading.fish == nullptr) return;
  free_fish_reading(*reading.fish);
  free(reading.fish);
  reading.fish = nullptr;
}

void finish_history_reading(HistoryReading& reading, std::string_view rest) {
  read_last_piece(reading, rest);
  ByteBuffer room{};
  for (size_t part = 0; part < waiting_parts(reading); ++part)
    settle_waiting_part(reading, part, room);
  free(room.data);
  for (size_t piece = 0; piece < waiting_pieces(reading); ++piece)
    hand_on_waiting_piece(reading, piece, reading.sink);
  end_history_reading(reading);
}

namespace {

void read_whole(HistoryFormat format, std::string_view file, EntrySink sink) {
  HistoryReading reading = start_history_reading(format, sink);
  finish_history_reading(reading, file);
}

}  // namespace

void read_bash_history(std::string_view file, bool multiline_entries, EntrySink sink) {
  read_whole(multiline_entries ? HistoryFormat::bash_multiline : HistoryFormat::bash, file, sink);
}

void read_zsh_history(std::string_view file, EntrySink sink) {
  read_whole(HistoryFormat::zsh, file, sink);
}

void read_fish_history(std::string_view file, EntrySink sink) {
  read_whole(HistoryFormat::fish, file, sink);
}
