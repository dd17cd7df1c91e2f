// fish's history reader against a plain model of how fish finds and decodes its items, with
// each command kept where it was last used.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "reader_fuzz_support.h"

namespace {

std::string plain_unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
    }
  }
  return out;
}

std::vector<std::string> plain_fish_entries(const std::string& file) {
  std::vector<std::string> commands;
  for (std::string line : fuzz::split_lines(file, false)) {
    if (line.size() < 3 || line[0] == ' ' || line[0] == '%' || line.rfind("---", 0) == 0 ||
        line.rfind("...", 0) == 0)
      continue;
    while (line.size() > 14 && line.rfind("- cmd: - cmd: ", 0) == 0)
      line.erase(0, 7);
    if (line.rfind("- cmd:    when:", 0) == 0 || line.rfind("- cmd:", 0) != 0) continue;
    const size_t value = line.size() > 6 && line[6] == ' ' ? 7 : 6;
    const std::string command = plain_unescape(line.substr(value));
    if (!command.empty()) commands.push_back(command);
  }
  std::map<std::string, size_t> last_use;
  for (size_t i = 0; i < commands.size(); ++i)
    last_use[commands[i]] = i;
  std::vector<std::string> entries;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (last_use[commands[i]] == i) entries.push_back(commands[i]);
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  read_fish_history(file, fuzz::collecting_into(entries));
  FUZZ_CHECK(entries == plain_fish_entries(file));
  // In pieces of a size the input chooses, the same entries.
  const size_t step = size == 0 ? 1 : 1 + data[0] % 64;
  FUZZ_CHECK(fuzz::read_in_pieces(HistoryFormat::fish, file, step) == entries);
  return 0;
}
