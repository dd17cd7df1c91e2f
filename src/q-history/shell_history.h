// Readers of the shells' own history files. Each reads the file's bytes in one pass, in time
// and memory linear in their length, and hands on the entries as the shell itself reads them,
// oldest first; each reader does no I/O. A file may come whole or in pieces, each cut where the
// format lets the reading go on afresh: the entries are the same.
#pragma once

#include <cstddef>
#include <string_view>

struct ByteBuffer;

/// Where a reader hands each entry; the bytes are valid only during the call.
struct EntrySink {
  void (*take)(void* context, std::string_view entry);  ///< called once for each entry
  void* context;                                        ///< handed to `take`
};

/// bash: a line each (a CR before the newline dropped, a NUL ending it), less empty lines and
/// timestamps (`#` and a digit), and less an unterminated last line; with `multiline_entries` and
/// a timestamp first, the lines after each timestamp make one entry, joined by newlines.
void read_bash_history(std::string_view file, bool multiline_entries, EntrySink sink);
/// zsh: a line each, plain or `: start:elapsed;command`, lines ending in a backslash continued
/// on the next, metafied bytes (0x83, then the byte xor 32) decoded.
void read_zsh_history(std::string_view file, EntrySink sink);
/// fish: the command of each `- cmd:` item, escapes decoded, each command once where it was last
/// used; items fish cannot decode are passed over, and a last line without its newline is unread.
void read_fish_history(std::string_view file, EntrySink sink);

/// The formats of the shells' history files: bash's, bash's with the lines after each timestamp
/// joined (read_bash_history's `multiline_entries`), zsh's and fish's.
enum class HistoryFormat : unsigned char { bash, bash_multiline, zsh, fish };

/// A reading of one history file in pieces, begun by start_history_reading and ended by
/// finish_history_reading, which frees what it holds.
struct HistoryReading {
  struct Fish;
  HistoryFormat format;
  EntrySink sink;
  bool writable;     ///< the pieces' bytes are the caller's to change: zsh's decoded in place
  bool joins_known;  ///< whether `joins` is decided yet
  bool joins;        ///< bash joins the lines after each timestamp (the file starts with one)
  size_t looked_at;  ///< bytes of the next piece already looked at by next_piece_size
  Fish* fish;        ///< fish's pieces so far, whose commands are handed on at the end
};

/// A reading of a file of `format`, whose entries go to `sink`.
HistoryReading start_history_reading(HistoryFormat format, EntrySink sink);
/// How many of `bytes` (the file's next bytes, from where the pieces read so far end) make the
/// next piece: up to the last place where the format lets the reading go on afresh; 0 when more
/// bytes must come first, and then the next call's bytes are these and more.
size_t next_piece_size(HistoryReading& reading, std::string_view bytes);
/// Hands on the entries of `piece`, as next_piece_size measured it; where `reading.writable`,
/// the bytes of `piece` may be changed.
void read_history_piece(HistoryReading& reading, std::string_view piece);
/// A piece read apart from the others, whose fish items wait to be taken into the reading in
/// the file's order; nothing for the other formats. Empty when zero-initialized.
struct PieceItems {
  struct Fish;
  Fish* fish;
};
/// Reads `piece` as read_history_piece does, on any thread, the pieces of one reading at once:
/// the entries of bash and zsh go to `reading.sink` now, fish's items wait in `items` (whatever
/// they held before is dropped) for take_piece_items. `reading` is not changed.
void read_piece_apart(const HistoryReading& reading, std::string_view piece, PieceItems& items);
/// Takes into `reading` the items of the next piece, read apart: each piece once, in order;
/// `items` keeps only its room for the next piece.
void take_piece_items(HistoryReading& reading, PieceItems& items);
/// Frees what `items` holds, and empties it.
void free_piece_items(PieceItems& items);
/// Hands on the entries of `rest`, the file's bytes after the pieces, to its end. Entries that
/// wait for the end (fish's: a command is kept only where it was last used) then wait in pieces,
/// which the calls below settle and hand on, the work of each call on any thread.
void read_last_piece(HistoryReading& reading, std::string_view rest);
/// How many parts the waiting entries are settled in; 0 when none wait.
size_t waiting_parts(const HistoryReading& reading);
/// Settles one part: which of its waiting entries a later one replaces. The parts may be settled
/// at once; `room` is the call's own memory, kept in it for the next call on the same thread.
void settle_waiting_part(const HistoryReading& reading, size_t part, ByteBuffer& room);
/// How many pieces of entries wait.
size_t waiting_pieces(const HistoryReading& reading);
/// Hands on to `sink` the entries of piece `piece` that no later one replaces, once every part is
/// settled, and frees them: each piece once. The pieces' entries in the pieces' order are the
/// file's; the pieces may be handed on at once, each to a sink of its own.
void hand_on_waiting_piece(const HistoryReading& reading, size_t piece, EntrySink sink);
/// Ends the reading, freeing what it holds.
void end_history_reading(HistoryReading& reading);
/// Hands on the entries of `rest`, as read_last_piece, then every waiting entry to the reading's
/// sink, and ends the reading: all of it on this thread.
void finish_history_reading(HistoryReading& reading, std::string_view rest);
