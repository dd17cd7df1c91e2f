// Shared by the fuzz targets of the shells' history readers: the entries a reader hands on.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base.h"
#include "q-history/shell_history.h"

namespace fuzz {

inline void collect_entry(void* context, std::string_view entry) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(entry);
}

/// The sink that collects each entry into `entries`.
inline EntrySink collecting_into(std::vector<std::string>& entries) {
  return {collect_entry, &entries};
}

/// The lines of `text` split at each newline, a last line without one included when not empty.
inline std::vector<std::string> split_lines(const std::string& text, bool keep_unterminated) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (keep_unterminated && start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

/// The entries of `file` read as import reads a long file: `step` bytes more at a time, each piece
/// read apart and taken in order; at the end the waiting entries settled part by part and the
/// pieces handed on from the last, each into a list of its own.
inline std::vector<std::string> read_in_pieces(HistoryFormat format, std::string_view file,
                                               size_t step) {
  std::vector<std::string> entries;
  HistoryReading reading = start_history_reading(format, collecting_into(entries));
  PieceItems items{};
  size_t from = 0;
  for (size_t end = 0; end < file.size();) {
    end = std::min(file.size(), end + step);
    const size_t piece = next_piece_size(reading, file.substr(from, end - from));
    if (piece > 0) {
      read_piece_apart(reading, file.substr(from, piece), items);
      take_piece_items(reading, items);
    }
    from += piece;
  }
  free_piece_items(items);
  read_last_piece(reading, file.substr(from));
  ByteBuffer room{};
  for (size_t part = waiting_parts(reading); part-- > 0;)
    settle_waiting_part(reading, part, room);
  free(room.data);
  std::vector<std::vector<std::string>> waiting(waiting_pieces(reading));
  for (size_t piece = waiting.size(); piece-- > 0;)
    hand_on_waiting_piece(reading, piece, collecting_into(waiting[piece]));
  end_history_reading(reading);
  for (const std::vector<std::string>& piece : waiting)
    entries.insert(entries.end(), piece.begin(), piece.end());
  return entries;
}

}  // namespace fuzz
