// Forget's selection, what it keeps and how it shows a line (the visible form). The input, cut at
// its NUL bytes, is a history's text followed by the words (empty ones dropped, as forget refuses
// them).
#include "fuzz_support.h"
#include "q.h"

namespace {

// The length of the well-formed UTF-8 sequence at shown[i], and its code point; 0 for none.
size_t utf8_sequence(const std::string& shown, size_t i, unsigned* code) {
  const auto byte = static_cast<unsigned char>(shown[i]);
  const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
  if (byte < 0xC2 || byte > 0xF4 || i + length > shown.size()) return 0;
  *code = byte & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(shown[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    *code = (*code << 6) | (next & 0x3F);
  }
  const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (*code < smallest[length] || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF))
    return 0;
  return length;
}

// True when `shown` is what a terminal can show without obeying it: no control byte but the
// tab, no byte 0x80-0x9F outside well-formed UTF-8, no C1 or direction control.
bool is_harmless(const std::string& shown) {
  for (size_t i = 0; i < shown.size();) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    if (byte < 0x80) {
      ++i;
      continue;
    }
    unsigned code = 0;
    const size_t length = utf8_sequence(shown, i, &code);
    if (length == 0) {
      if (byte <= 0x9F) return false;
      ++i;
      continue;
    }
    if (code <= 0x9F || code == 0x061C || code == 0x200E || code == 0x200F ||
        (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069))
      return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces = fuzz::split_at_nul(data, size);
  const std::string text = pieces[0];
  std::vector<std::string> words;
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (!pieces[i].empty()) words.push_back(pieces[i]);
  }
  if (words.empty()) return 0;
  fuzz::ExactStrings argv(words);
  const LineList found =
      lines_holding_words(text, argv.pointers.data(), static_cast<int>(words.size()));

  // The reference: every line, with its newline when it has one, kept or selected.
  std::vector<ByteRange> selected;
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    bool holds = true;
    for (const std::string& word : words)
      holds = holds && fuzz::plain_find(line, word) != std::string_view::npos;
    if (holds) {
      selected.push_back({at, end});
    } else {
      kept.append(text, at, end - at + (end < text.size() ? 1 : 0));
    }
    at = end + 1;
  }
  FUZZ_CHECK(found.count == selected.size());
  for (size_t i = 0; i < found.count; ++i) {
    FUZZ_CHECK(found.lines[i].begin == selected[i].begin);
    FUZZ_CHECK(found.lines[i].end == selected[i].end);
  }

  std::vector<ByteRange> ranges(found.count + 1);
  const size_t count = kept_ranges(text, found, ranges.data());
  std::string rebuilt;
  for (size_t i = 0; i < count; ++i)
    rebuilt.append(text, ranges[i].begin, ranges[i].end - ranges[i].begin);
  FUZZ_CHECK(rebuilt == kept);

  for (size_t i = 0; i < found.count; ++i) {
    const std::string_view line(text.data() + found.lines[i].begin,
                                found.lines[i].end - found.lines[i].begin);
    std::string shown(visible_size_bound(line.size()), '\0');
    shown.resize(write_visible_form(line, shown.data()));
    FUZZ_CHECK(is_harmless(shown));
    // A line that needs no visible form is shown as it is.
    FUZZ_CHECK(holds_control_characters(line) == (shown != line));
  }
  free(found.lines);
  return 0;
}
