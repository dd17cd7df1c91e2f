// The rewrite of the history without some of its lines: what it keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// `text` without its lines that hold an S, from the ranges that kept_ranges yields.
std::string kept_text(const std::string& text) {
  std::vector<ByteRange> removed;
  for (size_t begin = 0; begin < text.size();) {
    const size_t newline = text.find('\n', begin);
    const size_t end = newline == std::string::npos ? text.size() : newline;
    if (text.substr(begin, end - begin).find('S') != std::string::npos)
      removed.push_back({begin, end});
    begin = end + 1;
  }
  std::vector<ByteRange> kept(removed.size() + 1);
  const size_t count = kept_ranges(text, LineList{removed.data(), removed.size()}, kept.data());
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_LT(kept[i].begin, kept[i].end);
    if (i > 0) {
      EXPECT_LT(kept[i - 1].end, kept[i].begin);
    }
    out += text.substr(kept[i].begin, kept[i].end - kept[i].begin);
  }
  return out;
}

TEST(KeptRanges, TheOtherLinesByteForByteInTheirOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"x\nS1\ny\nS2\nz\n", "x\ny\nz\n"},
      {"S\nx\n", "x\n"},
      {"x\nS\n", "x\n"},
      {"S\nS\nS\n", ""},
      {"x\nS\nS\ny\n", "x\ny\n"},
      {"x\nS", "x\n"},  // a last line without newline
      {"S\nx", "x"},    // kept without newline, as it was
      {"S", ""},
      {"\n\nS\n\n", "\n\n\n"},
      {"x\r\nS\r\ny \t\x80\xff\r\n", "x\r\ny \t\x80\xff\r\n"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(visible(text));
    EXPECT_EQ(kept_text(text), expected);
  }
}

}  // namespace
