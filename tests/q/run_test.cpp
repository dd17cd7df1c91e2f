// The run as a whole, called as main calls it, in a child process: decode, select, review,
// dispatch, with the environment handed in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

extern char** environ;

namespace {

// Runs q under `argv` (argv[0] included) as main does, with standard input read from one file
// and standard output written to another; ends the process.
[[noreturn]] void run_in_child(std::vector<std::string> argv, const Environment& environment,
                               const std::string& input_path, const std::string& out_path) {
  if (freopen(input_path.c_str(), "r", stdin) == nullptr) exit(98);
  if (freopen(out_path.c_str(), "w", stdout) == nullptr) exit(99);
  std::vector<char*> pointers;
  for (std::string& entry : argv)
    pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  exit(run_q(static_cast<int>(argv.size()), pointers.data(), environment));
}

struct Case {
  std::string label;
  std::vector<std::string> argv;
  bool history_set;
  std::string history;
  std::string input;
  int status;
  std::string err;
  std::string out;
  std::string appended;
};

TEST(RunQDeathTest, DecodesSelectsReviewsAndDispatches) {
  const Case cases[] = {
      {"no program name", {"dir/"}, true, "ls\n", "", 1, "empty program name\n", "", ""},
      {"no history", {"qp"}, false, "ls\n", "", 1, "$history not set\n", "", ""},
      {"nothing matches", {"qp", "zzz"}, true, "ls\nq\n", "", 1, "command not matched\n", "", ""},
      {"print the newest", {"qp"}, true, "make\nls\nq\n", "", 0, "", "ls\n", "ls\n"},
      {"choose and rewrite",
       {"qp", "make", "all:test"},
       true,
       "make all\nls\n",
       "",
       0,
       "",
       "make test\n",
       "make test\n"},
      {"edit: accept", {"qqp"}, true, "make\nls\n", "\n", 0, "ls\n", "ls\n", "ls\n"},
      {"edit: go back, then accept",
       {"qqp", "a:b"},
       true,
       "a 1\nls\na 2\n",
       "q\n\n",
       0,
       "b 2\nb 1\n",
       "b 1\n",
       "b 1\n"},
      {"edit: go back past the oldest",
       {"qqp"},
       true,
       "ls\n",
       "q\n",
       1,
       "ls\ncommand not matched\n",
       "",
       ""},
      {"edit: edit, then accept",
       {"qqp"},
       true,
       "ls\n",
       "   -l\n\n",
       0,
       "ls\nls -l\n",
       "ls -l\n",
       "ls -l\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const HistoryFile file(c.history);
    const std::string input = file.dir.file("input");
    const std::string out = file.dir.file("out");
    write_file(input, c.input);
    const Environment environment{c.history_set ? file.path.c_str() : nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  environ,
                                  false,
                                  nullptr,
                                  nullptr,
                                  nullptr};
    EXPECT_EXIT(run_in_child(c.argv, environment, input, out), testing::ExitedWithCode(c.status),
                "^" + regex_quote(c.err) + "$");
    EXPECT_EQ(read_file(out), c.out);
    EXPECT_EQ(read_file(file.path), c.history + c.appended);
  }
}

}  // namespace
