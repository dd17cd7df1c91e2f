// Appending one whole line to a shared file, and taking back a part of one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/append.h"
#include "support.h"

namespace {

bool append(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_RDWR | O_APPEND);
  EXPECT_GE(fd, 0);
  std::string block = " " + line + " ";
  const bool done = append_line(fd, block.data(), line.size());
  close(fd);
  return done;
}

TEST(AppendLine, AddsOneWholeLineAfterAWholeOne) {
  struct Case {
    std::string before;
    std::string line;
    std::string after;
  };
  const Case cases[] = {
      {"", "ls", "ls\n"},
      {"a\n", "ls", "a\nls\n"},
      {"a\nhalf", "ls", "a\nhalf\nls\n"},  // a line nobody finishes is ended first
      {"a\n", "", "a\n\n"},
      {"\n", "x\r\x01\xff", "\nx\r\x01\xff\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.before + "|" + c.line));
    TempDir dir;
    const std::string path = dir.file("history");
    write_file(path, c.before);
    EXPECT_TRUE(append(path, c.line));
    EXPECT_EQ(read_file(path), c.after);
  }
}

// A write cut short by the file size limit (as by a full disk) leaves the file as it was, and
// the signal that the limit raises does not end the run; its disposition and the signal mask are
// as they were afterwards.
TEST(AppendLine, TakesBackAShortWrite) {
  TempDir dir;
  const std::string path = dir.file("history");
  const std::string before = "ls\n";
  write_file(path, before);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto saved_handler = signal(SIGXFSZ, SIG_DFL);
  sigset_t mask_before;
  sigprocmask(SIG_SETMASK, nullptr, &mask_before);
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const bool done = append(path, std::string(10000, 'x'));
  const int error = errno;
  setrlimit(RLIMIT_FSIZE, &saved);
  const auto handler_after = signal(SIGXFSZ, saved_handler);
  sigset_t mask_after;
  sigprocmask(SIG_SETMASK, nullptr, &mask_after);
  EXPECT_FALSE(done);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(handler_after, SIG_DFL);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    EXPECT_EQ(sigismember(&mask_after, signal_number), sigismember(&mask_before, signal_number))
        << signal_number;
  }
}

}  // namespace
