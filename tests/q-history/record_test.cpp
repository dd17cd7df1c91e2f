// The lines that q's history never takes, whether typed or imported.
#include <gtest/gtest.h>

#include <string>

#include "q-history/record.h"
#include "support.h"

namespace {

TEST(LeftOutOfHistory, LinesThatWouldDoHarmOrNothingRunAgain) {
  struct Case {
    std::string line;
    bool left_out;
  };
  const Case cases[] = {
      {"ls", false},
      {"", true},
      {" \t ", true},
      {"a\nb", true},
      {"\n", true},
      {"\r", false},  // a CR is no blank: the line is kept as typed
      // Lines that end the shell.
      {"exit", true},
      {"  exit\t", true},
      {"exit 3", true},
      {"exit -1", true},
      {"logout", true},
      {"logout 0 ", true},
      {"exit 3 4", false},
      {"exit x", false},
      {"exit -", false},
      {"exit; ls", false},
      {"exitcode", false},
      {"echo exit", false},
      {"exit\r", false},
      // Lines that forget: recorded, they would keep what they forget.
      {"q-history forget ssh", true},
      {"  q-history  forget", true},
      {"command q-history forget --yes ssh", true},
      {"~/.local/bin/q-history forget ssh", true},
      {"/usr/bin/q-history\tforget x", true},
      {"q-history record", false},
      {"q-history forgetful", false},
      {"xq-history forget", false},
      {"/q-history forget", true},
      {"command command q-history forget", false},
      {"echo q-history forget", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.line));
    EXPECT_EQ(is_left_out_of_history(c.line), c.left_out);
  }
}

}  // namespace
