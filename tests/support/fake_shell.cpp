// A stand-in for the user's shell. It appends its argument vector to the file named by
// FAKE_SHELL_LOG, each entry followed by a NUL byte and the vector by a newline, and exits
// with the status in FAKE_SHELL_STATUS (0 when unset).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string record;
  for (int i = 0; i < argc; ++i) {
    record += argv[i];
    record += '\0';
  }
  record += '\n';
  if (const char* log = getenv("FAKE_SHELL_LOG")) {
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
      return 125;
    close(fd);
  }
  const char* status = getenv("FAKE_SHELL_STATUS");
  return status != nullptr ? atoi(status) : 0;
}
