// The history file: its window in memory, the cursor of the backward scan over it, and the
// append of the final command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/search.h"

/// The history file and the scan over it: the file is read from its end backwards, a chunk at a
/// time, into one block that is reused (a NUL sentinel, then the window of the file in memory).
/// Only this module moves the window and the cursor.
struct HistoryBuffer {
  int file;               ///< descriptor of the history file, -1 until loaded and after the append
  char* text;             ///< first byte of the window, right after the sentinel; null until loaded
  char* cursor;           ///< always on a NUL; lines not yet scanned end before it
  const char* path;       ///< the value of `history`, used in diagnostics
  size_t capacity;        ///< bytes in the block, sentinel included
  size_t prepared;        ///< bytes at the block's start whose pages are known to be in place
  int64_t window_offset;  ///< offset in the file of the byte at `text`; the bytes before are unread
  int64_t file_size;      ///< the file's size when it was opened
  int64_t dropped_end;    ///< end of the bytes let go after the window's end; -1: none
  size_t next_chunk;      ///< bytes that the next older read asks for
  size_t first_chunk;     ///< bytes of the first read from the end; a default when 0 at the load
  size_t largest_chunk;   ///< the size up to which chunks grow; a default when 0 at the load
  SearchSetting search;   ///< how the scan searches, chosen at the top of the run
};

/// A history that is not loaded yet, whose scan will search as `search` says.
inline HistoryBuffer unloaded_history(SearchSetting search) {
  HistoryBuffer history{};
  history.file = -1;
  history.search = search;
  return history;
}

/// What the read after one that asked for `next` bytes asks for, once `read` bytes of the file
/// are read (that read's included) and `unread` are left: four times `next` up to `largest`;
/// past the cached size no more than a thirty-second of `read`, and only as large as the reads
/// it saves over `unread` pay for the faults of its new pages; never less than `next`.
size_t chunk_after(size_t next, size_t largest, int64_t read, int64_t unread);
/// Opens the file at `path` (the value of `history`; null when unset) unless already loaded,
/// taking its size then, and reads back to the newline that ends its newest whole line; exits on
/// any failure.
void load_history(HistoryBuffer& history, const char* path);
/// The next older line, cut in place and valid until the next call; null once the history is
/// exhausted. Exits on a read error or when the file has shrunk.
char* next_older_line(HistoryBuffer& history);
/// The next older line that holds `key` (not empty), passing over the lines between; as
/// next_older_line otherwise.
char* next_older_line_holding(HistoryBuffer& history, std::string_view key);
/// Appends `command` as one whole line in one write, then closes the file; warns on failure,
/// also when the file lost its name and the name now leads to no file or one the rule refuses.
void append_history(HistoryBuffer& history, const char* command);
/// Closes the file without appending, for a run whose typed line the shell kept out.
void close_history(HistoryBuffer& history);
