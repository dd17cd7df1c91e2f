// Many runs of the real binary append to one history while shell loops append lines of their
// own: every line arrives once and whole, and the file holds exactly the bytes written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

// A line of `size` bytes that the search word `word` finds, padded with `fill`.
std::string padded_line(const std::string& word, size_t size, char fill) {
  std::string line = "echo " + word + " ";
  line.resize(size, fill);
  return line;
}

// Writer w's line number i: its own padding, so that a torn or mixed line shows.
std::string writer_line(int writer, long index) {
  std::string line = "writer-" + std::to_string(writer) + "-" + std::to_string(index) + " ";
  return line + std::string(100 + 37 * writer, static_cast<char>('a' + writer));
}

// Run i's choice: one run in eight takes the long line, three the medium one, the rest the
// short one, so that the file, which every run reads, grows by tens of megabytes, not hundreds.
int choice_of(int run) {
  const int slot = run % 8;
  return slot == 0 ? 2 : slot <= 3 ? 1 : 0;
}

pid_t start_writer(int writer, const std::string& history, const std::string& stop,
                   const std::string& count) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const std::string pad(100 + 37 * writer, static_cast<char>('a' + writer));
  const std::string number = std::to_string(writer);
  // Each printf is one write through its own O_APPEND descriptor, as a shell user's would be.
  const char* script =
      "i=0; while [ ! -e \"$1\" ]; do printf 'writer-%s-%s %s\\n' \"$2\" \"$i\" \"$3\" >> \"$4\";"
      " i=$((i + 1)); sleep 0.005; done; echo \"$i\" > \"$5\"";
  execl("/bin/sh", "sh", "-c", script, "sh", stop.c_str(), number.c_str(), pad.c_str(),
        history.c_str(), count.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// Compares the lines seen with those expected, each with its count, and shows a few of the
// differences: lines missing or doubled, and lines nobody wrote whole.
void expect_lines(const std::map<std::string, long>& seen,
                  const std::map<std::string, long>& expected) {
  std::vector<std::string> differences;
  for (const auto& [line, count] : expected) {
    const auto found = seen.find(line);
    const long got = found == seen.end() ? 0 : found->second;
    if (got != count)
      differences.push_back(std::to_string(got) + " of " + std::to_string(count) +
                            " times: " + line.substr(0, 40));
  }
  for (const auto& [line, count] : seen) {
    if (expected.count(line) == 0)
      differences.push_back("unexpected, " + std::to_string(count) + " times, " +
                            std::to_string(line.size()) + " bytes: " + line.substr(0, 40));
  }
  EXPECT_EQ(differences.size(), 0u);
  for (size_t i = 0; i < differences.size() && i < 5; ++i)
    ADD_FAILURE() << differences[i];
}

TEST(ConcurrentAppends, NoLineIsLostTornOrInterleaved) {
  // Under valgrind every run takes a second and hundreds of megabytes: a smaller crowd. Under
  // the sanitizers a run costs ten times its plain time: fewer runs each.
  const int kParallelRuns = under_valgrind() ? 10 : 50;
  const int kRunsEach = under_valgrind() || sanitized_build() || !test_launcher().empty() ? 10 : 40;
  const int kWriters = under_valgrind() ? 5 : 25;
  struct Choice {
    std::string word;
    std::string line;
  };
  const Choice choices[] = {
      {"pick-short", padded_line("pick-short", 40, 's')},
      {"pick-medium", padded_line("pick-medium", 5 * 1024, 'm')},
      {"pick-long", padded_line("pick-long", 70 * 1024, 'l')},
  };
  Sandbox box;
  std::string initial;
  for (const Choice& c : choices)
    initial += c.line + "\n";
  write_file(box.history, initial);
  const std::string stop = box.dir.file("stop");

  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.push_back(
        start_writer(w, box.history, stop, box.dir.file("count" + std::to_string(w))));

  std::mutex failures_lock;
  std::vector<std::string> failures;
  std::vector<std::thread> runners;
  for (int t = 0; t < kParallelRuns; ++t) {
    runners.emplace_back([&, t] {
      for (int i = 0; i < kRunsEach; ++i) {
        const Choice& c = choices[choice_of(t * kRunsEach + i)];
        const RunResult result = box.run("qp", {c.word});
        if (result.status == 0 && result.out == c.line + "\n" && result.err.empty()) continue;
        const std::lock_guard<std::mutex> hold(failures_lock);
        failures.push_back("status " + std::to_string(result.status) + ", printed " +
                           std::to_string(result.out.size()) + " bytes: " + result.err);
      }
    });
  }
  for (std::thread& runner : runners)
    runner.join();
  write_file(stop, "");
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures.size(), 0u) << failures.front();

  const std::string content = read_file(box.history);
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  const std::map<std::string, long> seen = line_counts(content);

  size_t expected_bytes = initial.size();
  std::map<std::string, long> expected;
  for (int i = 0; i < kParallelRuns * kRunsEach; ++i) {
    const std::string& line = choices[choice_of(i)].line;
    ++expected[line];
    expected_bytes += line.size() + 1;
  }
  for (const Choice& c : choices)
    ++expected[c.line];
  long writer_lines = 0;
  for (int w = 0; w < kWriters; ++w) {
    const long count = std::stol(read_file(box.dir.file("count" + std::to_string(w))));
    EXPECT_GT(count, 0) << "writer " << w << " wrote nothing";
    writer_lines += count;
    for (long i = 0; i < count; ++i) {
      const std::string line = writer_line(w, i);
      ++expected[line];
      expected_bytes += line.size() + 1;
    }
  }
  EXPECT_EQ(content.size(), expected_bytes);
  expect_lines(seen, expected);
  RecordProperty("runs", kParallelRuns * kRunsEach);
  RecordProperty("writer_lines", static_cast<int>(writer_lines));
}

// The shell files record each typed line with q-history record while q appends what it runs:
// lines of every length, from many processes at once, each arrives once and whole.
TEST(ConcurrentAppends, RecordersAndQTogether) {
  const int kRecorders = under_valgrind() ? 4 : 16;
  const int kLinesEach = sanitized_build() || !test_launcher().empty() ? 8 : 25;
  const int kRuns = under_valgrind() ? 4 : 8;
  Sandbox box;
  const std::string long_pick = padded_line("pick-long", 200 * 1024, 'l');
  write_file(box.history, long_pick + "\n");
  // Recorder r's line i: short, a few kilobytes, or longer than a pipe holds.
  const auto recorded_line = [](int recorder, int index) {
    static const size_t sizes[] = {30, 5000, 300 * 1024};
    return padded_line("recorder-" + std::to_string(recorder) + "-" + std::to_string(index),
                       sizes[(recorder + index) % 3], static_cast<char>('a' + recorder % 26));
  };
  std::mutex failures_lock;
  std::vector<std::string> failures;
  const auto note = [&](const RunResult& result) {
    if (result.status == 0 && result.err.empty()) return;
    const std::lock_guard<std::mutex> hold(failures_lock);
    failures.push_back("status " + std::to_string(result.status) + ": " + result.err);
  };
  std::vector<std::thread> threads;
  for (int r = 0; r < kRecorders; ++r) {
    threads.emplace_back([&, r] {
      Launch launch = box.launch("q-history", {"record"});
      launch.program = history_tool_under_test();
      launch.stdin_path = box.dir.file("input" + std::to_string(r));
      for (int i = 0; i < kLinesEach; ++i) {
        write_file(launch.stdin_path, recorded_line(r, i) + "\n");
        note(run_program(launch));
      }
    });
  }
  for (int t = 0; t < kRuns; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLinesEach; ++i) {
        Launch launch = box.launch("qp", {"pick-long"});
        launch.stdin_path.clear();
        note(run_program(launch));
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.size(), 0u) << failures.front();

  std::map<std::string, long> expected{{long_pick, 1 + kRuns * kLinesEach}};
  for (int r = 0; r < kRecorders; ++r) {
    for (int i = 0; i < kLinesEach; ++i)
      ++expected[recorded_line(r, i)];
  }
  const std::string content = read_file(box.history);
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  expect_lines(line_counts(content), expected);
}

}  // namespace
