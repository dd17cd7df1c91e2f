// A line read from a terminal with its echo off: what is typed is read and not shown, and the
// terminal's settings come back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "q-history/terminal.h"
#include "support.h"

namespace {

struct PseudoTerminal {
  int master = -1;
  int slave = -1;
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const char* const name = ptsname(master);
    if (name != nullptr) slave = open(name, O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // Types `keys` once the echo is off (the read drops what was typed before it).
  void type_when_unseen(const std::string& keys) const {
    termios now{};
    while (tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) != 0)
      usleep(1000);
    (void)!write(master, keys.data(), keys.size());
  }
  // What the terminal has shown so far.
  std::string shown() const {
    std::string out;
    char chunk[256];
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
      const ssize_t got = read(master, chunk, sizeof chunk);
      if (got <= 0) break;
      out.append(chunk, size_t(got));
    }
    return out;
  }
};

TEST(ReadLineUnseen, ReadsWhatIsTypedShowsOnlyTheNewlineAndPutsTheEchoBack) {
  PseudoTerminal terminal;
  if (terminal.slave < 0) GTEST_SKIP() << "no pseudo-terminal here";
  termios before{};
  ASSERT_EQ(tcgetattr(terminal.slave, &before), 0);
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  struct Case {
    const char* label;
    std::string keys;
    bool read;
    std::string line;
  };
  const Case cases[] = {
      {"a word", "s3cret\n", true, "s3cret"},
      {"an empty line", "\n", true, ""},
      {"a long line", std::string(1000, 'w') + "\n", true, std::string(1000, 'w')},
      {"the end of input", "\x04", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::thread typist([&] { terminal.type_when_unseen(c.keys); });
    ByteBuffer line{};
    testing::internal::CaptureStderr();
    const bool read = read_line_unseen(terminal.slave, "Words: ", line);
    const std::string prompt = testing::internal::GetCapturedStderr();
    typist.join();
    EXPECT_EQ(read, c.read);
    if (c.read) {
      EXPECT_EQ(std::string(line.data, line.size), c.line);
    }
    EXPECT_EQ(prompt, "Words: ");
    const std::string shown = terminal.shown();
    EXPECT_EQ(shown.find('w'), std::string::npos) << shown;
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    termios after{};
    ASSERT_EQ(tcgetattr(terminal.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    free(line.data);
  }
}

}  // namespace
