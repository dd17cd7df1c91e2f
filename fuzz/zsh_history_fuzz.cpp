// zsh's history reader against a plain model of how zsh reads its file: lines continued after
// a backslash, a space dropped after a final backslash, the extended prefix, metafied bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "reader_fuzz_support.h"

namespace {

std::string plain_command(const std::string& entry) {
  size_t start = 0;
  if (!entry.empty() && entry[0] == ':') {
    const size_t colon = entry.find(':', 1);
    const size_t semicolon = colon == std::string::npos ? colon : entry.find(';', colon + 1);
    start = semicolon == std::string::npos ? entry.size() : semicolon + 1;
  } else if (entry.rfind("\\:", 0) == 0) {
    start = 1;
  }
  std::string command;
  for (size_t i = start; i < entry.size(); ++i) {
    if (entry[i] == '\x83' && i + 1 < entry.size()) {
      command += static_cast<char>(entry[++i] ^ 32);
    } else {
      command += entry[i];
    }
  }
  return command;
}

std::vector<std::string> plain_zsh_entries(const std::string& file) {
  std::vector<std::string> entries;
  std::string entry;
  bool continued = false;
  size_t start = 0;
  while (start < file.size()) {
    const size_t newline = file.find('\n', start);
    if (newline == std::string::npos) {
      entries.push_back(plain_command(entry + file.substr(start)));
      return entries;
    }
    std::string line = file.substr(start, newline - start);
    start = newline + 1;
    if (!line.empty() && line.back() == '\\') {
      line.back() = '\n';
      entry += line;
      continued = true;
      continue;
    }
    entry += line;
    const size_t last = entry.find_last_not_of(' ');
    if (last != entry.size() - 1 && last != std::string::npos && entry[last] == '\\')
      entry.pop_back();
    entries.push_back(plain_command(entry));
    entry.clear();
    continued = false;
  }
  (void)continued;  // an entry continued past the file's end is dropped
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  read_zsh_history(file, fuzz::collecting_into(entries));
  FUZZ_CHECK(entries == plain_zsh_entries(file));
  // In pieces of a size the input chooses, the same entries.
  const size_t step = size == 0 ? 1 : 1 + data[0] % 64;
  FUZZ_CHECK(fuzz::read_in_pieces(HistoryFormat::zsh, file, step) == entries);
  return 0;
}
