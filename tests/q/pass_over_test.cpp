// The commands that selection passes over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

TEST(CommandSet, HoldsWhatWasAddedByteForByte) {
  CommandSet set{};
  EXPECT_FALSE(holds_command(set, "ls"));  // nothing allocated yet
  const std::string added[] = {"ls", "", "make all", std::string("a\0b", 3), "\xff\t"};
  for (const std::string& command : added)
    add_command(set, command);
  for (const std::string& command : added) {
    SCOPED_TRACE(testing::PrintToString(command));
    EXPECT_TRUE(holds_command(set, command));
  }
  for (const std::string& other : {std::string("l"), std::string("ls "), std::string("make"),
                                   std::string("a"), std::string("LS"), std::string(" ")}) {
    SCOPED_TRACE(testing::PrintToString(other));
    EXPECT_FALSE(holds_command(set, other));
  }
  add_command(set, added[0]);
  EXPECT_EQ(set.count, std::size(added));  // a command already held is not added twice
}

TEST(CommandSet, GrowsWithoutLosingACommand) {
  std::vector<std::string> commands;
  for (int i = 0; i < 20000; ++i)
    commands.push_back("echo " + std::to_string(i));
  CommandSet set{};
  for (const std::string& command : commands)
    add_command(set, command);
  EXPECT_EQ(set.count, commands.size());
  EXPECT_LE(2 * set.count, set.capacity);
  for (const std::string& command : commands)
    ASSERT_TRUE(holds_command(set, command)) << command;
  for (int i = 20000; i < 21000; ++i)
    ASSERT_FALSE(holds_command(set, "echo " + std::to_string(i)));
}

TEST(CommandSet, PassingOverFromNowOnKeepsACopy) {
  CommandSet set{};
  std::string shown = "ls -l";
  pass_over_from_now_on(set, shown.c_str());
  shown = "xxxxx";
  EXPECT_TRUE(holds_command(set, "ls -l"));
  EXPECT_FALSE(holds_command(set, "xxxxx"));
}

}  // namespace
