// Rewriting the history without some of its lines, while other processes go on appending.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

#include "core/trust.h"

/// A range of bytes, [begin, end), within a history's text.
struct ByteRange {
  size_t begin;
  size_t end;
};

/// Lines found in a history's text, oldest first; `lines` is a heap block the caller frees.
struct LineList {
  ByteRange* lines;  ///< each without its newline
  size_t count;
};

/// The history as forget read it: the open file, its folder, and the text read from it.
struct LockedHistory {
  const char* path;       ///< the history's path, for messages
  TrustedFolder folder;   ///< the folder that holds the file, and the file's name in it
  int fd;                 ///< the file, open for reading and locked against another rewrite
  struct stat info;       ///< the file as opened
  std::string_view text;  ///< every byte read, from the start; settled (see open_locked_history)
};

/// Opens the history at `path` under the trust rule, takes the rewrite lock, removes the
/// temporary files that killed runs left beside it, and reads it all; an unfinished last line
/// is waited for a moment, then taken as a line. Ends the run with a
/// message on refusal or failure.
LockedHistory open_locked_history(const char* path);
/// The ranges of `text` left when `removed` (each with its newline) are taken out, in order; at
/// most removed.count + 1 of them, written to `kept`; yields their number.
size_t kept_ranges(std::string_view text, const LineList& removed, ByteRange* kept);
/// Puts in place of the file a copy without `removed` (lines of history.text), with the lines
/// that other processes append meanwhile carried over; true when done. Once the copy has taken
/// the file's place it reports `done`, before any signal can end the run. On failure it
/// reports, leaves the file as it was and removes its own temporary file; so does a signal.
bool remove_lines(const LockedHistory& history, const LineList& removed, std::string_view done);
