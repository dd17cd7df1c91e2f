// Loading a history and scanning it backwards, a chunk at a time, for lines that hold the key
// text and are no self-invocations. The input: the command character; a byte that sets the
// chunk sizes (0: the defaults); a byte whose low seven bits give the length of the key text
// and whose high bit makes it the old text of a substitution rather than a search word; the key
// text; then the history file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The lines of the history, newest first, as the file holds them (NUL bytes included): bytes
// after the last newline are an unfinished line and left out.
std::vector<std::string> plain_lines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(content.substr(start, end - start));
  std::reverse(lines.begin(), lines.end());
  return lines;
}

// The history is a file of its own in a private folder, as q accepts no other (a memory file's
// /proc/self/fd path leads to no folder); both are removed at exit. The folder is in memory
// where the system has /dev/shm, since every input rewrites the file.
struct ScanHistory {
  int fd;
  std::string folder;
  std::string path;
};

const ScanHistory& history_file() {
  static const ScanHistory file = [] {
    const char* base = getenv("TMPDIR");
    if (access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    std::string folder =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/scan-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(folder.data()) != nullptr);
    const std::string path = folder + "/history";
    const int created = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FUZZ_CHECK(created >= 0);
    return ScanHistory{created, folder, path};
  }();
  // Registered after the file's destructor, so that it runs before it.
  static const bool removed_at_exit = atexit([] {
                                        unlink(history_file().path.c_str());
                                        rmdir(history_file().folder.c_str());
                                      }) == 0;
  (void)removed_at_exit;
  return file;
}

// Every way the scan may search on this machine: each tier with the preferred byte search, and
// each other byte search with the best tier.
std::vector<SearchSetting> search_settings() {
  std::vector<SearchSetting> settings;
  for (const SearchTier tier : {SearchTier::plain, SearchTier::sse2, SearchTier::avx2}) {
    if (search_tier_runs_here(tier)) settings.push_back({tier, best_byte_search()});
  }
  for (const ByteSearch search : {ByteSearch::library, ByteSearch::words, ByteSearch::sse2}) {
    if (byte_search_runs_here(search) && search != best_byte_search())
      settings.push_back({best_search_tier(), search});
  }
  return settings;
}

std::string file_content(int fd) {
  std::string content;
  char buffer[65536];
  ssize_t got;
  for (off_t at = 0; (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got)
    content.append(buffer, static_cast<size_t>(got));
  return content;
}

// Scans the history file for `key` as the input asks, searching as `setting` says, and checks
// that the lines yielded are `expected`, in order.
void check_scan(char command_char, unsigned chunks, std::string key, bool key_is_old_text,
                const std::vector<std::string>& expected, SearchSetting setting) {
  Invocation invocation{};
  invocation.command_char = command_char;
  HistoryBuffer history = unloaded_history(setting);
  char* word = key.data();
  Substitution substitution{key.data(), key.data() + key.size(), 0};
  if (key_is_old_text) {
    invocation.substitutions = &substitution;
    invocation.substitution_count = 1;
  } else if (!key.empty()) {
    invocation.search_words = &word;
    invocation.search_word_count = 1;
  }
  // Small chunks put chunk boundaries everywhere in a small file.
  if (chunks != 0) {
    history.first_chunk = 1 + (chunks & 15);
    history.largest_chunk = history.first_chunk << ((chunks >> 4) & 7);
  }
  {
    fuzz::TrackAllocations track;
    load_history(history, history_file().path.c_str());
  }
  for (size_t i = 0;; ++i) {
    const char* line = nullptr;
    {
      fuzz::TrackAllocations track;
      line = next_candidate_line(invocation, history);
    }
    if (line == nullptr) {
      FUZZ_CHECK(i == expected.size());
      break;
    }
    // The line lies in the window, right after the cursor, and is what the file holds; it need
    // stay intact only until the next call.
    FUZZ_CHECK(i < expected.size());
    FUZZ_CHECK(line > history.text - 1 && line < history.text - 1 + history.capacity);
    FUZZ_CHECK(line == history.cursor + 1 && *history.cursor == '\0');
    FUZZ_CHECK(line == expected[i]);
  }
  close(history.file);
  fuzz::TrackAllocations::release_tracked();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const char command_char = static_cast<char>(data[0]);
  const unsigned chunks = data[1];
  const size_t key_size = std::min<size_t>(data[2] & 0x7f, size - 3);
  const bool key_is_old_text = (data[2] & 0x80) != 0;
  const char* const bytes = reinterpret_cast<const char*>(data);
  // A search word or an old text is a string: it ends at a NUL.
  const std::string key = std::string(bytes + 3, key_size).c_str();
  const std::string content(bytes + 3 + key_size, size - 3 - key_size);
  const int fd = history_file().fd;
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()));

  // Newest first, each line once: those that are no self-invocation and hold the key.
  std::vector<std::string> expected;
  for (const std::string& raw : plain_lines(content)) {
    const std::string line = raw.c_str();  // a NUL ends the line for every use
    const bool self = plain_self_invocation(line, static_cast<unsigned char>(command_char));
    FUZZ_CHECK(is_self_invocation(line.c_str(), command_char) == self);
    // The key is sought in the bytes of the file, so a line may hold it after a NUL; the
    // search words then reject such a line.
    if (!self && raw.find(key) != std::string::npos) expected.push_back(line);
  }

  static const std::vector<SearchSetting> settings = search_settings();
  for (const SearchSetting& setting : settings)
    check_scan(command_char, chunks, key, key_is_old_text, expected, setting);
  FUZZ_CHECK(file_content(fd) == content);  // the file is never written
  return 0;
}
