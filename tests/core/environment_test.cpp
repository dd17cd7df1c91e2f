// The environment: which variable names the history file, and the one check that one does.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

TEST(HistoryPathFrom, HistoryUnlessUnsetOrEmptyThenQHistory) {
  struct Case {
    const char* history;
    const char* q_history;
    const char* path;
  };
  const Case cases[] = {
      {"/h", "/q", "/h"}, {"/h", nullptr, "/h"},       {nullptr, "/q", "/q"},  {"", "/q", "/q"},
      {"", "", ""},       {nullptr, nullptr, nullptr}, {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.history ? c.history : "(unset)") + ", " +
                 (c.q_history ? c.q_history : "(unset)"));
    const char* const path = history_path_from(c.history, c.q_history);
    if (c.path == nullptr) {
      EXPECT_EQ(path, nullptr);
    } else {
      EXPECT_STREQ(path, c.path);
    }
  }
}

TEST(HistoryPathOrFailDeathTest, OnlyAPathGoesOn) {
  EXPECT_STREQ(history_path_or_fail("/h"), "/h");
  EXPECT_EXIT(history_path_or_fail(nullptr), testing::ExitedWithCode(1), "^\\$history not set\n$");
  EXPECT_EXIT(history_path_or_fail(""), testing::ExitedWithCode(1), "^\\$history not set\n$");
}

}  // namespace
