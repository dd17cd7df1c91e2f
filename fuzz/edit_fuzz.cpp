// The edit pass, through the streams q reads and writes. The input's first byte is the command
// character; the bytes up to the next newline are the shown command (up to a NUL, as a string);
// the rest are edit lines, to which a newline is added so that input never runs out.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "q.h"

namespace {

// Columns taken by `text` on a terminal with tab stops every 8 columns.
size_t display_width(std::string_view text) {
  size_t column = 0;
  for (char byte : text)
    column = byte == '\t' ? (column / 8 + 1) * 8 : column + 1;
  return column;
}

// The bytes that make an edit line unused: below 0x20 but the tab (and the newline), and DEL.
bool is_control_byte(unsigned char byte) {
  return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f;
}

struct Streams {
  FILE* in;
  FILE* out;
  char* shown = nullptr;  // what was written to `out`
  size_t shown_size = 0;

  explicit Streams(std::string& input) {
    in = fmemopen(input.data(), input.size(), "r");
    out = open_memstream(&shown, &shown_size);
    FUZZ_CHECK(in != nullptr && out != nullptr);
  }
  // Closes both streams and yields what was written and how much input was read.
  std::pair<std::string, long> close() {
    const long consumed = ftell(in);
    fclose(in);
    fclose(out);
    std::string written(shown, shown_size);
    free(shown);
    return {written, consumed};
  }
};

void check_one_pass(const std::string& shown, const std::string& lines, char command_char) {
  const std::string edit_line = lines.substr(0, lines.find('\n'));
  std::string input = lines + "\n";
  const fuzz::ExactStrings shown_block({shown});
  Streams streams(input);
  ReviewResult result{};
  {
    fuzz::TrackAllocations track;
    result = apply_edit_line(streams.in, streams.out, shown_block.pointers[0], command_char);
  }
  const std::string edited = result.command.text != nullptr ? result.command.text : "";
  const auto [written, consumed] = streams.close();
  FUZZ_CHECK(written.compare(0, shown.size() + 1, shown + "\n") == 0);  // the display comes first

  // The command character alone on a line; when it is the newline, an empty line followed by
  // another one.
  if (input.size() >= 2 && input[0] == command_char && input[1] == '\n') {
    FUZZ_CHECK(result.outcome == ReviewOutcome::go_back);
    FUZZ_CHECK(consumed == 2);
    fuzz::TrackAllocations::release_tracked();
    return;
  }
  FUZZ_CHECK(consumed == static_cast<long>(edit_line.size()) + 1);  // one line, no more
  // A line with a control byte changes nothing, and says so.
  const bool control = std::any_of(edit_line.begin(), edit_line.end(), is_control_byte);
  if (control) {
    FUZZ_CHECK(result.outcome == ReviewOutcome::not_used);
    FUZZ_CHECK(result.command.text == shown_block.pointers[0]);
    FUZZ_CHECK(written == shown + "\nedit line holds a control character; not used\n");
    fuzz::TrackAllocations::release_tracked();
    return;
  }
  FUZZ_CHECK(written == shown + "\n");  // alone
  if (edit_line.empty()) {
    FUZZ_CHECK(result.outcome == ReviewOutcome::accept);
    FUZZ_CHECK(result.command.text == shown_block.pointers[0]);
    fuzz::TrackAllocations::release_tracked();
    return;
  }
  FUZZ_CHECK(result.outcome == ReviewOutcome::edited);
  FUZZ_CHECK(edited.find('\n') == std::string::npos);
  // Every shown byte is copied at most once, and every typed byte adds at most one of its own.
  FUZZ_CHECK(edited.size() <= shown.size() + edit_line.size());
  // Every byte comes from the shown command or the edit line, or is a space that '%' made.
  const bool percent = edit_line.find('%') != std::string::npos;
  for (char byte : edited) {
    FUZZ_CHECK(shown.find(byte) != std::string::npos || edit_line.find(byte) != std::string::npos ||
               (byte == ' ' && percent));
  }
  // Spaces keep what is above them; past the end of the shown command they are added.
  if (edit_line.find_first_not_of(' ') == std::string::npos) {
    const size_t width = display_width(shown);
    const size_t extra = edit_line.size() > width ? edit_line.size() - width : 0;
    FUZZ_CHECK(edited == shown + std::string(extra, ' '));
  }
  // A lone '+' keeps the whole command; over nothing it is an ordinary character.
  if (edit_line == "+") FUZZ_CHECK(edited == (shown.empty() ? "+" : shown));
  fuzz::TrackAllocations::release_tracked();
}

void check_review(const std::string& shown, const std::string& lines, char command_char) {
  std::string input = lines + "\n\n";  // whatever the lines, an empty one follows
  const fuzz::ExactStrings shown_block({shown});
  Streams streams(input);
  ReviewResult result{};
  {
    fuzz::TrackAllocations track;
    result = review_command(streams.in, streams.out, borrowed_command(shown_block.pointers[0]),
                            command_char);
  }
  const std::string accepted = result.command.text != nullptr ? result.command.text : "";
  const auto [written, consumed] = streams.close();
  FUZZ_CHECK(written.compare(0, shown.size() + 1, shown + "\n") == 0);
  FUZZ_CHECK(consumed > 0 && static_cast<size_t>(consumed) <= input.size());
  FUZZ_CHECK(!written.empty() && written.back() == '\n');
  if (result.outcome == ReviewOutcome::go_back) {
    FUZZ_CHECK(result.command.text == nullptr);
  } else {
    FUZZ_CHECK(result.outcome == ReviewOutcome::accept);
    // The accepted command is the one shown last.
    const std::string lines_shown = written.substr(0, written.size() - 1);
    const size_t last_line = lines_shown.rfind('\n');
    FUZZ_CHECK(lines_shown.substr(last_line == std::string::npos ? 0 : last_line + 1) == accepted);
    // Edit lines with a control byte are not used, so every such byte comes from the history.
    for (unsigned char byte : accepted) {
      if (is_control_byte(byte))
        FUZZ_CHECK(shown.find(static_cast<char>(byte)) != std::string::npos);
    }
  }
  fuzz::TrackAllocations::release_tracked();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char command_char = static_cast<char>(data[0]);
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t newline = rest.find('\n');
  const std::string shown = rest.substr(0, std::min(newline, rest.size())).c_str();
  const std::string lines = newline == std::string::npos ? "" : rest.substr(newline + 1);
  check_one_pass(shown, lines, command_char);
  check_review(shown, lines, command_char);
  return 0;
}
