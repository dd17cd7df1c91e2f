// Decoding the program name and classifying the arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

struct NameCase {
  std::string first_entry;
  std::string name;  // its last path component
  bool edit_mode;
  bool print_mode;
};

TEST(DecodeProgramName, ModesFollowTheFirstThreeBytes) {
  const NameCase cases[] = {
      {"q", "q", false, false},
      {"qp", "qp", false, true},
      {"qq", "qq", true, false},
      {"qqp", "qqp", true, true},
      {"qqpx", "qqpx", true, true},
      {"qqx", "qqx", true, false},
      {"qx", "qx", false, false},
      {"qpq", "qpq", false, true},
      {"/usr/local/bin/qqp", "qqp", true, true},
      {"./qp", "qp", false, true},
      {"p", "p", false, false},
      {"pp", "pp", true, false},
      {"ppp", "ppp", true, true},
      {"+", "+", false, false},
      {"++p", "++p", true, true},
      {"\xe9\xe9", "\xe9\xe9", true, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.first_entry);
    std::string entry = c.first_entry;
    Invocation invocation{};
    decode_program_name(invocation, entry.data());
    EXPECT_EQ(invocation.command_char, c.name[0]);
    EXPECT_EQ(invocation.edit_mode, c.edit_mode);
    EXPECT_EQ(invocation.print_mode, c.print_mode);
  }
}

TEST(DecodeProgramName, ReadsNothingPastAShortName) {
  // Exactly sized heap copies let the sanitizers catch a read past the terminator.
  for (const char* name : {"q", "qq", "qp"}) {
    SCOPED_TRACE(name);
    const size_t size = strlen(name) + 1;
    char* entry = new char[size];
    memcpy(entry, name, size);
    Invocation invocation{};
    decode_program_name(invocation, entry);
    EXPECT_EQ(invocation.command_char, 'q');
    delete[] entry;
  }
}

struct SubstitutionCase {
  std::string argument;
  std::string old_text;
  std::string new_text;
  int32_t repeat_count;
};

TEST(ClassifyArguments, SplitsSubstitutionsAtTheFirstColon) {
  const SubstitutionCase cases[] = {
      {"a:b", "a", "b", 0},     {"a::b", "a", "b", 1},      {"a:::b", "a", "b", 2},
      {":b", "", "b", 0},       {"a:", "a", "", 0},         {"a::", "a", "", 1},
      {"a:b:c", "a", "b:c", 0}, {"a:b::c", "a", "b::c", 0}, {":", "", "", 0},
      {"::", "", "", 1},
  };
  for (const SubstitutionCase& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string program = "q";
    std::string argument = c.argument;
    char* argv[] = {program.data(), argument.data(), nullptr};
    Invocation invocation{};
    classify_arguments(invocation, 2, argv);
    ASSERT_EQ(invocation.substitution_count, 1);
    EXPECT_EQ(invocation.search_word_count, 0);
    EXPECT_EQ(invocation.substitutions[0].old_text, c.old_text);
    EXPECT_EQ(invocation.substitutions[0].new_text, c.new_text);
    EXPECT_EQ(invocation.substitutions[0].repeat_count, c.repeat_count);
    // The argument is split in place, not copied.
    EXPECT_EQ(invocation.substitutions[0].old_text, argument.data());
  }
}

TEST(ClassifyArguments, KeepsEachClassInCommandLineOrder) {
  std::vector<std::string> words = {"q", "make", "a:b", "", "-l", "c::d", "x"};
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  Invocation invocation{};
  classify_arguments(invocation, static_cast<int>(argv.size()), argv.data());
  ASSERT_EQ(invocation.search_word_count, 4);
  ASSERT_EQ(invocation.substitution_count, 2);
  EXPECT_STREQ(invocation.search_words[0], "make");
  EXPECT_STREQ(invocation.search_words[1], "");
  EXPECT_STREQ(invocation.search_words[2], "-l");
  EXPECT_STREQ(invocation.search_words[3], "x");
  EXPECT_STREQ(invocation.substitutions[0].old_text, "a");
  EXPECT_STREQ(invocation.substitutions[1].old_text, "c");
  EXPECT_EQ(invocation.substitutions[1].repeat_count, 1);
}

TEST(ClassifyArguments, NoArgumentsAllocatesNothing) {
  std::string program = "q";
  char* argv[] = {program.data(), nullptr};
  Invocation invocation{};
  classify_arguments(invocation, 1, argv);
  EXPECT_EQ(invocation.search_words, nullptr);
  EXPECT_EQ(invocation.substitutions, nullptr);
  EXPECT_EQ(invocation.search_word_count + invocation.substitution_count, 0);
}

// `history` names the file where it is set and not empty, else Q_HISTORY (zsh and fish cannot
// export a variable named history).
TEST(HistoryPathFrom, HistoryUnlessUnsetOrEmptyThenQHistory) {
  const char* const unset = nullptr;
  struct Case {
    const char* history;
    const char* q_history;
    bool takes_history;  // else Q_HISTORY's value, itself unset or empty perhaps
  };
  const Case cases[] = {
      {"/h", "/q", true}, {"/h", unset, true},   {"/h", "", true}, {" ", "/q", true},
      {"", "/q", false},  {unset, "/q", false},  {"", "", false},  {unset, "", false},
      {"", unset, false}, {unset, unset, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.history != nullptr ? c.history : "(unset)") + " / " +
                 (c.q_history != nullptr ? c.q_history : "(unset)"));
    // The value itself, in place.
    EXPECT_EQ(history_path_from(c.history, c.q_history), c.takes_history ? c.history : c.q_history);
  }
}

TEST(LastPathComponent, TakesTheTextAfterTheLastSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"/bin/sh", "sh"},
      {"/usr/local/bin/bash", "bash"},
      {"a/b/c/tcsh", "tcsh"},
      {"bash", "bash"},
      {"/bin/sh/", ""},
      {"", ""},
      {"/", ""},
      {"//q", "q"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_STREQ(last_path_component(path), expected);
  }
  const char* path = "x/y";
  EXPECT_EQ(last_path_component(path), path + 2);  // a pointer into the same string
}

}  // namespace
