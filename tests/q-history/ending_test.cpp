// The clean-ups that run however the run ends: at exit and on the signals that end it, once each,
// and never for a signal that the run was started with ignored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "q-history/ending.h"
#include "support.h"

namespace {

// Where the clean-up marks that it ran: one byte per run, written async-signal-safely.
int marks = -1;

void mark() {
  (void)!write(marks, "x", 1);
}

struct Ending {
  const char* label;
  bool sigint_ignored_first;  // as a shell starts a background job
  void (*end)();
  int killed_by;  // the signal that ends the run, or 0 for status 5
  std::string marked;
};

TEST(EndingDeathTest, TheCleanUpRunsOnceHoweverTheRunEnds) {
  TempDir dir;
  const std::string marks_path = dir.file("marks");
  const Ending endings[] = {
      {"exit", false, [] { exit(5); }, 0, "x"},
      {"SIGTERM", false, [] { raise(SIGTERM); }, SIGTERM, "x"},
      {"SIGHUP", false, [] { raise(SIGHUP); }, SIGHUP, "x"},
      {"registered twice", false,
       [] {
         clean_up_on_every_way_out(mark);
         exit(5);
       },
       0, "x"},
      {"SIGINT ignored from the start, then killed outright", true,
       [] {
         raise(SIGINT);
         _exit(5);
       },
       0, ""},
      {"SIGTERM held back until let through", false,
       [] {
         hold_ending_signals(true);
         raise(SIGTERM);
         mark();  // before the clean-up: the signal waits
         hold_ending_signals(false);
         _exit(6);
       },
       SIGTERM, "xx"},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.label);
    write_file(marks_path, "");
    const auto run = [&] {
      if (ending.sigint_ignored_first) signal(SIGINT, SIG_IGN);
      marks = open(marks_path.c_str(), O_WRONLY | O_APPEND);
      clean_up_on_every_way_out(mark);
      ending.end();
      _exit(7);
    };
    if (ending.killed_by != 0) {
      EXPECT_EXIT(run(), testing::KilledBySignal(ending.killed_by), "");
    } else {
      EXPECT_EXIT(run(), testing::ExitedWithCode(5), "");
    }
    EXPECT_EQ(read_file(marks_path), ending.marked);
  }
}

}  // namespace
