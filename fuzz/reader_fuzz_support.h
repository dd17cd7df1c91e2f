// Shared by the fuzz targets of the shells' history readers: the entries a reader hands on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace fuzz
