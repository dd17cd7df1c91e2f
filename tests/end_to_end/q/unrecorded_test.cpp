// Q_UNRECORDED: the shell files set it when the shell keeps the typed line out of its history.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

// Every name prints or runs as it would otherwise; only a value that is not empty keeps the
// command out of the history, and the shell that runs it never sees the variable.
TEST(Unrecorded, UnrecordedRunsAppendNothingAndHideTheVariableFromTheCommand) {
  Sandbox box;
  box.env["SHELL"] = "/bin/sh";
  const std::string seen = box.dir.file("seen");
  const std::string command = "printf '%s' \"${Q_UNRECORDED-unset}\" > '" + seen + "'";
  const std::string history = command + "\n";
  struct Case {
    std::string value;  // "<unset>" leaves it out
    bool recorded;
  };
  const Case cases[] = {{"<unset>", true}, {"", true}, {"1", false}, {"no", false}};
  for (const Case& c : cases) {
    for (const std::string name : {"q", "qq", "qp", "qqp"}) {
      SCOPED_TRACE(name + " with Q_UNRECORDED=" + c.value);
      write_file(box.history, history);
      write_file(seen, "not run");
      Launch launch = box.launch(name, {}, "\n");
      if (c.value != "<unset>") launch.env.push_back("Q_UNRECORDED=" + c.value);
      const RunResult result = run_program(launch);
      const bool prints = name.back() == 'p';
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, prints ? history : "");
      EXPECT_EQ(read_file(seen), prints ? "not run" : "unset");
      EXPECT_EQ(read_file(box.history), c.recorded ? history + history : history);
    }
  }
}

}  // namespace
