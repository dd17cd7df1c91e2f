// Runs of the real binary that run out of memory: every allocation fails in turn, and a limit
// on the address space stops a history too large to hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

#ifdef ALLOC_FAIL_LIB
const char* const kAllocFailLib = ALLOC_FAIL_LIB;
const char* const kDynamicBinary = Q_DYNAMIC_BINARY;
#else
const char* const kAllocFailLib = nullptr;  // not built with the sanitizers
const char* const kDynamicBinary = nullptr;
#endif

// The injector stands in for glibc's allocator entry points, which other C libraries lack.
#if defined(__GLIBC__)
constexpr bool kInjectorWorksHere = true;
#else
constexpr bool kInjectorWorksHere = false;
#endif

const std::string kNoMemory = std::string(": ") + strerror(ENOMEM) + "\n";

// A history read in several chunks, with a line longer than a chunk, and with the lines the
// scenarios choose from at its end (and one at its start, for going back).
std::string large_history() {
  // A line longer than any chunk the scan reads makes its window grow.
  std::string history = "make zz old\necho " + std::string(600 * 1024, 'x') + "\n";
  while (history.size() < 900 * 1024)
    history += "ls -la /usr/share/doc\n";
  return history + "make zz all\nmake all\nqp make\n";
}

struct Scenario {
  std::string label;
  std::string name;
  Args args;
  std::string input;  // standard input, for edit mode
};

const std::string kEditLines = "x\nq\n+" + std::string(1100, 'y') + "\n\n";

// True when `err` is the perror line of a failed malloc or realloc, after nothing or after
// whole lines that the run without failures wrote first (in edit mode, the shown commands).
bool reports_no_memory_after(const std::string& err, const std::string& clean_err) {
  for (const std::string function : {"malloc", "realloc"}) {
    const std::string report = function + kNoMemory;
    if (err.size() < report.size() ||
        err.compare(err.size() - report.size(), report.size(), report))
      continue;
    const std::string before = err.substr(0, err.size() - report.size());
    if (clean_err.compare(0, before.size(), before) == 0 &&
        (before.empty() || before.back() == '\n'))
      return true;
  }
  return false;
}

// One way through the program that reaches a set of allocation sites.
const Scenario kScenarios[] = {
    // "make all" is rewritten, then rejected by its second substitution; "make zz all" is chosen.
    {"print mode", "qp", {"make", "a::b", "zz:", ":echo "}, ""},
    {"run mode", "q", {"make", "a::b", "zz:", ":echo "}, ""},
    {"no arguments", "qp", {}, ""},
    // An edit, a go-back to "make zz old", an edit that outgrows the first edit buffer, accept.
    {"edit mode, printed", "qqp", {"make", "a::b", "zz:", ":echo "}, kEditLines},
    {"edit mode, run", "qq", {"make", "a::b", "zz:"}, kEditLines},
};

struct Injection {
  bool injected = false;
  std::string site;  // the two innermost callers, as object+offset
};

Injection read_injection(const std::string& log, const std::string& program) {
  Injection result;
  std::istringstream in(read_file(log));
  std::string function;
  unsigned long count = 0;
  if (!(in >> function >> count)) return result;
  result.injected = true;
  std::string caller;
  while (in >> caller) {
    // The program's own object is named by its argv[0]; give every name the same one.
    if (caller.rfind(program + "+", 0) == 0) caller = "q" + caller.substr(program.size());
    result.site += " " + caller;
  }
  return result;
}

// For N = 1, 2, ... the Nth allocation fails, alone ("once") or with every later one
// ("onward"), until a run makes fewer than N allocations. Every run either reports the failed
// allocation through perror with status 1 and leaves the history as it was, or completes as a
// run without failures does, where the C library does without the memory it asked for.
TEST(ExhaustedMemory, EveryAllocationThatFailsEndsTheRunCleanly) {
  if (kAllocFailLib == nullptr) GTEST_SKIP() << "the injector is built only without sanitizers";
  if (!kInjectorWorksHere) GTEST_SKIP() << "the injector needs glibc's __libc_malloc";
  if (access("/proc/self/exe", F_OK) != 0) GTEST_SKIP() << "the injector needs /proc/self/exe";
  if (under_valgrind()) GTEST_SKIP() << "valgrind replaces the allocator itself";
  if (testing_another_binary() || !test_launcher().empty())
    GTEST_SKIP() << "the injector needs the dynamic native q built with the tests, "
                    "not the one Q_TEST_BINARY or Q_TEST_LAUNCHER names";
  const std::string binary = std::filesystem::canonical(kDynamicBinary).string();
  const std::string history = large_history();
  std::set<std::string> sites;
  size_t failing_runs = 0;
  size_t injected_runs = 0;
  for (const Scenario& scenario : kScenarios) {
    Sandbox clean;
    write_file(clean.history, history);
    Launch clean_spec = clean.launch(scenario.name, scenario.args, scenario.input);
    clean_spec.program = binary;
    const RunResult expected = run_program(clean_spec);
    ASSERT_EQ(expected.status, 0) << expected.err;
    const std::string recorded = read_file(clean.history);
    ASSERT_GT(recorded.size(), history.size());
    for (const std::string mode : {"once", "onward"}) {
      bool finished = false;
      for (unsigned n = 1; n < 1000 && !finished; ++n) {
        SCOPED_TRACE(scenario.label + ", " + mode + ", allocation " + std::to_string(n));
        Sandbox box;
        write_file(box.history, history);
        const std::string log = box.dir.file("injected");
        Launch launch = box.launch(scenario.name, scenario.args, scenario.input);
        launch.program = binary;
        launch.env.push_back("LD_PRELOAD=" + std::string(kAllocFailLib));
        launch.env.push_back("ALLOC_FAIL_AT=" + std::to_string(n));
        launch.env.push_back("ALLOC_FAIL_MODE=" + std::string(mode));
        launch.env.push_back("ALLOC_FAIL_EXE=" + binary);
        launch.env.push_back("ALLOC_FAIL_LOG=" + log);
        const RunResult result = run_program(launch);
        const Injection injection = read_injection(log, scenario.name);
        const std::string after = read_file(box.history);
        ASSERT_FALSE(result.timed_out);
        ASSERT_LT(result.status, 128) << "ended by a signal";
        if (!injection.injected) {
          // Fewer than n allocations: this run is the clean one, and must look like it.
          EXPECT_GT(n, 1u);
          EXPECT_EQ(result.status, expected.status);
          EXPECT_EQ(result.out, expected.out);
          EXPECT_EQ(result.err, expected.err);
          EXPECT_EQ(after, recorded);
          finished = true;
          continue;
        }
        sites.insert(injection.site);
        ++injected_runs;
        if (result.status == 0) {
          EXPECT_EQ(result.out, expected.out);
          EXPECT_EQ(result.err, expected.err);
          EXPECT_EQ(after, recorded);
        } else {
          ++failing_runs;
          EXPECT_EQ(result.status, 1);
          EXPECT_TRUE(reports_no_memory_after(result.err, expected.err))
              << result.err << "at" << injection.site;
          EXPECT_EQ(result.out, "");
          EXPECT_EQ(after, history);
        }
      }
      EXPECT_TRUE(finished) << "a run never ran out of allocations to fail";
    }
  }
  RecordProperty("allocation_sites", static_cast<int>(sites.size()));
  RecordProperty("runs_with_a_failed_allocation", static_cast<int>(injected_runs));
  RecordProperty("runs_that_ended_with_status_1", static_cast<int>(failing_runs));
}

// A single line that the run must hold whole does not fit in the address space it may use.
TEST(ExhaustedMemory, AHistoryTooLargeToHoldIsReported) {
  if (sanitized_build()) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  if (under_valgrind()) GTEST_SKIP() << "valgrind needs more address space than the limit";
  if (launched_by_qemu()) GTEST_SKIP() << "qemu-user accepts but does not apply RLIMIT_AS";
  // Print mode holds the line whole once (it is recorded from where it lies): the line is larger
  // than the limit. Run mode then needs as much again for the shell's Q_RUNNING, which it builds
  // before it records anything: a line smaller than the limit does not fit twice.
  const std::pair<std::string, size_t> runs[] = {{"qp", size_t{56} << 20}, {"q", size_t{40} << 20}};
  for (const auto& [name, size] : runs) {
    SCOPED_TRACE(name);
    Sandbox box;
    const std::string history = "echo small\necho " + std::string(size, 'x') + "\n";
    write_file(box.history, history);
    Launch launch = box.launch(name);
    launch.memory_limit = 48l << 20;
    const RunResult result = run_program(launch);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(reports_c_library_error(result.err, "malloc", ENOMEM) ||
                reports_c_library_error(result.err, "realloc", ENOMEM))
        << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(box.shell_starts(), std::vector<std::vector<std::string>>{});
    EXPECT_EQ(read_file(box.history), history);
  }
}

}  // namespace
