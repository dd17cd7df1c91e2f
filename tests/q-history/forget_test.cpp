// Forget's pure parts: its arguments, the lines it selects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Arguments as forget receives them, owned.
struct ArgumentVector {
  explicit ArgumentVector(std::vector<std::string> args) : strings(std::move(args)) {
    for (std::string& s : strings)
      pointers.push_back(s.data());
  }
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  char** argv() { return pointers.data(); }
  int argc() const { return static_cast<int>(pointers.size()); }
};

std::vector<std::string> words_of(const ForgetRequest& request) {
  return std::vector<std::string>(request.words, request.words + request.word_count);
}

TEST(ParseForgetArguments, ModesThenWords) {
  struct Case {
    std::vector<std::string> args;
    ForgetMode mode;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {{"secret"}, ForgetMode::ask, {"secret"}},
      {{"--yes", "a", "b"}, ForgetMode::yes, {"a", "b"}},
      {{"--list", "a"}, ForgetMode::list, {"a"}},
      {{"--", "--yes"}, ForgetMode::ask, {"--yes"}},
      {{"--list", "--", "-pSECRET"}, ForgetMode::list, {"-pSECRET"}},
      {{"a", "--yes"}, ForgetMode::ask, {"a", "--yes"}},  // options only come first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ArgumentVector args(c.args);
    const ForgetRequest request = parse_forget_arguments(args.argc(), args.argv());
    EXPECT_EQ(request.problem, nullptr);
    EXPECT_EQ(request.mode, c.mode);
    EXPECT_EQ(words_of(request), c.words);
  }
}

TEST(ParseForgetArguments, UsageErrors) {
  const std::vector<std::string> cases[] = {
      {},
      {"--yes"},
      {"--"},
      {"--list", "--"},
      {""},
      {"a", ""},
      {"--yes", "--list", "a"},
      {"--yes", "--yes", "a"},
      {"-y", "a"},
      {"--force", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    ArgumentVector args(c);
    EXPECT_NE(parse_forget_arguments(args.argc(), args.argv()).problem, nullptr);
  }
}

// The lines of `text` that hold every word, as strings.
std::vector<std::string> selected(const std::string& text, std::vector<std::string> words) {
  ArgumentVector args(std::move(words));
  const LineList found = lines_holding_words(text, args.argv(), args.argc());
  std::vector<std::string> lines;
  for (size_t i = 0; i < found.count; ++i)
    lines.push_back(text.substr(found.lines[i].begin, found.lines[i].end - found.lines[i].begin));
  free(found.lines);
  return lines;
}

TEST(SplitTypedWords, TheWordsBetweenBlanks) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"S3cret", {"S3cret"}},
      {"mysql -pS3cret", {"mysql", "-pS3cret"}},
      {"\t a  b\t\tc ", {"a", "b", "c"}},
      {"x y", {"x", "y"}},
      {"caf\xc3\xa9 \xff\x01", {"caf\xc3\xa9", "\xff\x01"}},  // bytes, as typed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.line));
    std::string line = c.line + "?";  // the room for one byte more, overwritten at most
    std::vector<char*> words(c.line.size() / 2 + 1);
    const int count = split_typed_words(line.data(), c.line.size(), words.data());
    std::vector<std::string> found;
    for (int i = 0; i < count; ++i)
      found.emplace_back(words[static_cast<size_t>(i)]);
    EXPECT_EQ(found, c.words);
  }
}

TEST(LinesHoldingWords, EveryWordAsBytesAnywhereInTheLine) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a b\nb a\nab\na\nb\n", {"a", "b"}, {"a b", "b a", "ab"}},
      {"mysql -pSECRET\nls\nSECRETS\n", {"SECRET"}, {"mysql -pSECRET", "SECRETS"}},
      {"Secret\nsecret\n", {"secret"}, {"secret"}},  // no case folding
      {"\xe9t\xe9\n\xc3\xa9t\xc3\xa9\n\xff\x80x\n", {"\xe9"}, {"\xe9t\xe9"}},
      {"\xe9t\xe9\n\xc3\xa9t\xc3\xa9\n\xff\x80x\n", {"\xa9t"}, {"\xc3\xa9t\xc3\xa9"}},
      {"a\xff\x80\n\xff\n", {"\xff\x80"}, {"a\xff\x80"}},
      // Lines that call q hold the secret too.
      {"q secret\nqq -x secret\nls | q secret\necho hi\n",
       {"secret"},
       {"q secret", "qq -x secret", "ls | q secret"}},
      {"q mysql\nmysql -p\n", {"q mysql"}, {"q mysql"}},
      {"one\nlast secret", {"secret"}, {"last secret"}},  // no newline at the end
      {"\n\nsecret\n\n", {"secret"}, {"secret"}},
      {"secret\r\nx\r\n", {"secret\r"}, {"secret\r"}},
      {"", {"a"}, {}},
      {"a\nb\n", {"a\nb"}, {}},  // a word with a newline is in no line
      {"long ab\nlong\nab\nlong long ab\n", {"ab", "long"}, {"long ab", "long long ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.text) + " / " + testing::PrintToString(c.words));
    EXPECT_EQ(selected(c.text, c.words), c.lines);
  }
}

// A text far longer than the search's steps, the word at the start, in the middle or at the end
// of every seventh line and kubectl in others: each of those lines, oldest first.
TEST(LinesHoldingWords, EveryLineOfALongTextOldestFirst) {
  const std::string places[] = {"kubeadm init -", "kubectl get kubeadm-", "ls -"};
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    std::string line =
        i % 7 == 0 ? places[i % 3] + std::to_string(i) : "kubectl -" + std::to_string(i);
    if (i % 7 == 0 && i % 3 == 2) line += " kubeadm";
    if (i % 7 == 0) expected.push_back(line);
    text += line + "\n";
  }
  EXPECT_EQ(selected(text, {"kubeadm"}), expected);
}

TEST(LinesHoldingWords, ALineWithANulByteIsMatchedWhole) {
  const std::string text("a\0secret\nb\n", 11);
  EXPECT_EQ(selected(text, {"secret"}), std::vector<std::string>{std::string("a\0secret", 8)});
}

TEST(IsYes, OnlyYAndYes) {
  for (const char* answer : {"y", "yes"})
    EXPECT_TRUE(is_yes(answer)) << answer;
  for (const char* answer : {"", "n", "no", "Y", "YES", "ye", "yes ", " y", "yess", "y\r"})
    EXPECT_FALSE(is_yes(answer)) << answer;
}

}  // namespace
