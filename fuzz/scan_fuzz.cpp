// Loading a history and scanning it backwards past self-invocations. The input's first byte is
// the command character; the rest is the history file.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "fuzz_support.h"
#include "q.h"

namespace {

bool plain_is_blank(unsigned char byte) {
  return byte == ' ' || byte == '\t';
}

// The command character is the first byte of a word after nothing but blanks, or after one of
// ( ) / @ ` { | and blanks.
bool plain_self_invocation(const std::string& line, unsigned char command_char) {
  const std::string positions = "()/@`{|";
  for (size_t i = 0; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) != command_char) continue;
    size_t before = i;
    while (before > 0 && plain_is_blank(static_cast<unsigned char>(line[before - 1])))
      --before;
    if (before == 0 || positions.find(line[before - 1]) != std::string::npos) return true;
  }
  return false;
}

// The lines of the history, newest first: bytes after the last newline are an unfinished
// line and left out, and a NUL ends the line it is in.
std::vector<std::string> plain_lines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(content.substr(start, end - start).c_str());
  std::reverse(lines.begin(), lines.end());
  return lines;
}

// The history lives in memory; q opens it through its /proc/self/fd path like any file.
int history_file() {
  static const int fd = [] {
    const int created = memfd_create("history", MFD_CLOEXEC);
    FUZZ_CHECK(created >= 0);
    const std::string path = "/proc/self/fd/" + std::to_string(created);
    setenv("history", path.c_str(), 1);
    return created;
  }();
  return fd;
}

std::string file_content(int fd) {
  std::string content;
  char buffer[65536];
  ssize_t got;
  for (off_t at = 0; (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got)
    content.append(buffer, static_cast<size_t>(got));
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char command_char = static_cast<char>(data[0]);
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int fd = history_file();
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()));

  RunState state{};
  state.command_char = command_char;
  std::vector<const char*> yielded;
  {
    fuzz::TrackAllocations track;
    load_history(state);
  }
  for (;;) {
    const char* line = nullptr;
    {
      fuzz::TrackAllocations track;
      line = next_candidate_line(state);
    }
    if (line == nullptr) break;
    yielded.push_back(line);
  }
  close(state.history_buffer.file);

  std::vector<std::string> expected;
  for (const std::string& line : plain_lines(content)) {
    const bool self = plain_self_invocation(line, static_cast<unsigned char>(command_char));
    FUZZ_CHECK(is_self_invocation(line.c_str(), command_char) == self);
    if (!self) expected.push_back(line);
  }
  // Newest first, each line once, each as the file holds it; and every line stays intact
  // after the scan has gone past it, for the run goes on using it.
  FUZZ_CHECK(yielded.size() == expected.size());
  FUZZ_CHECK(std::set<const char*>(yielded.begin(), yielded.end()).size() == yielded.size());
  for (size_t i = 0; i < yielded.size(); ++i)
    FUZZ_CHECK(yielded[i] == expected[i]);
  FUZZ_CHECK(file_content(fd) == content);  // the file is never written
  fuzz::TrackAllocations::release_tracked();
  return 0;
}
