// Q_RUNNING: the commands it names, the value the shell gets, and the size of that entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

TEST(AddRunningCommands, EachCommandEndsAtANewline) {
  struct Case {
    const char* running;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"\n", {""}},
      {"make\n", {"make"}},
      {"make", {"make"}},
      {"a && q b\nc\n", {"a && q b", "c"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\na\n", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.running != nullptr ? c.running : "<unset>"));
    CommandSet set{};
    add_running_commands(set, c.running);
    EXPECT_EQ(set.count, c.commands.size());
    for (const std::string& command : c.commands)
      EXPECT_TRUE(holds_command(set, command)) << command;
  }
}

std::vector<std::string> strings_of(char** environment) {
  std::vector<std::string> strings;
  for (; *environment != nullptr; ++environment)
    strings.emplace_back(*environment);
  return strings;
}

TEST(EnvironmentRunning, ReplacesQRunningDropsQUnrecordedAndKeepsTheRestInOrder) {
  using Strings = std::vector<std::string>;
  struct Case {
    Strings environment;
    const char* running;
    Strings expected;
  };
  const Case cases[] = {
      {{}, nullptr, {"Q_RUNNING=ls -l\n"}},
      {{"history=/h", "SHELL=/bin/sh"},
       nullptr,
       {"history=/h", "SHELL=/bin/sh", "Q_RUNNING=ls -l\n"}},
      {{"A=1", "Q_RUNNING=make\n", "B=2"}, "make\n", {"A=1", "B=2", "Q_RUNNING=make\nls -l\n"}},
      {{"Q_RUNNING=", "A=1"}, "", {"A=1", "Q_RUNNING=ls -l\n"}},
      // A last command without its newline gets one, so that it is not glued to this one.
      {{"Q_RUNNING=make"}, "make", {"Q_RUNNING=make\nls -l\n"}},
      {{}, "a\nb", {"Q_RUNNING=a\nb\nls -l\n"}},
      // Every entry of the name goes; names that only begin the same stay.
      {{"Q_RUNNING=a\n", "Q_RUNNING=b\n", "Q_RUNNINGS=1", "Q_RUNNING"},
       "a\n",
       {"Q_RUNNINGS=1", "Q_RUNNING", "Q_RUNNING=a\nls -l\n"}},
      // What the shell file said of the typed line is not said of the lines the command runs.
      {{"Q_UNRECORDED=1", "A=1", "Q_UNRECORDED=", "Q_UNRECORDEDX=1"},
       nullptr,
       {"A=1", "Q_UNRECORDEDX=1", "Q_RUNNING=ls -l\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.environment));
    Strings owned = c.environment;
    std::vector<char*> environment;
    for (std::string& entry : owned)
      environment.push_back(entry.data());
    environment.push_back(nullptr);
    EXPECT_EQ(strings_of(environment_running(environment.data(), c.running, "ls -l")), c.expected);
  }
}

// What the shell gets names every command that the run's own Q_RUNNING named, and the run's.
TEST(EnvironmentRunning, AnInnerRunPassesOverEveryEnclosingCommand) {
  for (const char* running : {"make", "make\n", "a\n\nmake", ""}) {
    SCOPED_TRACE(testing::PrintToString(running));
    char** environment = environment_running(nullptr, running, "ls");
    const char* value = environment[0] + strlen("Q_RUNNING=");
    CommandSet set{};
    add_running_commands(set, value);
    EXPECT_TRUE(holds_command(set, "ls"));
    EXPECT_EQ(holds_command(set, "make"), strstr(running, "make") != nullptr);
    EXPECT_FALSE(holds_command(set, "makels"));
    free(set.slots);
    free(environment[0]);
    free(environment);
  }
}

// The entry, its name and the newlines included, may take kMaxCommandLength bytes.
TEST(RunningEntryFits, UpToTheLongestCommandInAll) {
  const size_t room = kMaxCommandLength - strlen("Q_RUNNING=") - 1;  // for <running><command>
  struct Case {
    const char* label;
    std::string running;
    bool running_set;
    size_t command_size;
    bool fits;
  };
  const Case cases[] = {
      {"unset, at the limit", "", false, room, true},
      {"unset, one over", "", false, room + 1, false},
      {"empty, at the limit", "", true, room, true},
      {"ended, at the limit", "make\n", true, room - 5, true},
      {"ended, one over", "make\n", true, room - 4, false},
      // The newline that ends the last command counts.
      {"unended, at the limit", "make", true, room - 5, true},
      {"unended, one over", "make", true, room - 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string command(c.command_size, 'x');
    const char* running = c.running_set ? c.running.c_str() : nullptr;
    EXPECT_EQ(running_entry_fits(running, command.c_str()), c.fits);
    char** environment = environment_running(nullptr, running, command.c_str());
    EXPECT_EQ(strlen(environment[0]) <= kMaxCommandLength, c.fits);
    free(environment[0]);
    free(environment);
  }
}

}  // namespace
