// bash's history reader against a plain model of how bash reads its file. The input: a byte
// whose low bit asks for multi-line entries, then the file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "reader_fuzz_support.h"

namespace {

bool is_timestamp(const std::string& line) {
  return line.size() >= 2 && line[0] == '#' && line[1] >= '0' && line[1] <= '9';
}

std::vector<std::string> plain_bash_entries(const std::string& file, bool multiline) {
  std::vector<std::string> entries;
  bool new_entry = true;
  const bool joins = multiline && is_timestamp(file.substr(0, 2));
  for (std::string line : fuzz::split_lines(file, false)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.c_str();
    if (line.empty()) continue;
    if (is_timestamp(line)) {
      new_entry = true;
    } else if (!joins || new_entry || entries.empty()) {
      entries.push_back(line);
      new_entry = false;
    } else {
      entries.back() += "\n" + line;
    }
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool multiline = (data[0] & 1) != 0;
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> entries;
  read_bash_history(file, multiline, fuzz::collecting_into(entries));
  FUZZ_CHECK(entries == plain_bash_entries(file, multiline));
  // In pieces of a size the input chooses, the same entries.
  const HistoryFormat format = multiline ? HistoryFormat::bash_multiline : HistoryFormat::bash;
  FUZZ_CHECK(fuzz::read_in_pieces(format, file, 1 + data[0] / 2 % 64) == entries);
  return 0;
}
