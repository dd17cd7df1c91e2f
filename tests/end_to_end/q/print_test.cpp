// Printing the command instead of running it (qp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

TEST(PrintMode, PrintModePrintsRecordsAndNeverStartsTheShell) {
  for (const std::string name : {"qp", "/usr/local/bin/qp", "qpx"}) {
    SCOPED_TRACE(name);
    Sandbox box;
    box.env["SHELL"] = "/nonexistent";
    write_file(box.history, "make all\nqp\n");
    const RunResult result = box.run(name);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "make all\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(box.shell_starts(), Starts{});
    EXPECT_EQ(read_file(box.history), "make all\nqp\nmake all\n");
  }
}

TEST(PrintMode, PrintingToAFullDeviceFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here: it is Linux's";
  Sandbox box;
  write_file(box.history, "ls\n");
  Launch launch = box.launch("qp");
  launch.stdout_path = "/dev/full";
  const RunResult result = run_program(launch);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "stdout: " + std::string(strerror(ENOSPC)) + "\n");
  EXPECT_EQ(read_file(box.history), "ls\nls\n");
}

}  // namespace
