// q-history's own options and the choice of a subcommand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

extern "C" char** environ;

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  Environment environment{};
  environment.entries = environ;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = run_history_tool(static_cast<int>(argv.size()), argv.data(), environment);
  ToolRun run{status, testing::internal::GetCapturedStdout(), ""};
  run.err = testing::internal::GetCapturedStderr();
  return run;
}

TEST(HistoryTool, OptionsAndSubcommandsByName) {
  const std::string usage(message::kHistoryToolUsage);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"q-history"}, 2, "", usage},
      {{"q-history", "--help"}, 0, usage + std::string(message::kHistoryToolHelp), ""},
      {{"q-history", "--version"}, 0, "q-history " Q_TEST_VERSION "\n", ""},
      {{"q-history", "remember"}, 2, "", "q-history: no such subcommand: remember\n" + usage},
      {{"q-history", "--yes"}, 2, "", "q-history: no such subcommand: --yes\n" + usage},
      // The subcommand gets the arguments after its name.
      {{"q-history", "record", "extra"},
       2,
       "",
       "usage: q-history record [-- LINE | --serve PID | --serve-lines PID]\n"},
      {{"q-history", "forget", "--list"},
       2,
       "",
       "q-history forget: no words given\n"
       "usage: q-history forget [--yes | --list] [--secrets | WORD...]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    const ToolRun run = run_tool(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
