// Microbenchmarks of the loops whose cost follows the bytes they pass, in bytes per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "q.h"

namespace {

const char* const kLines[] = {
    "git status",
    "make -j8",
    "cd ~/src/project",
    "ls -la /var/log/nginx",
    "ssh deploy@10.0.3.17",
    "docker run --rm -it -v $PWD:/src debian:bookworm bash",
    "grep -rn TODO src | sort | uniq -c | sort -rn | head -20",
    "git commit -am 'handle empty input'",
    "q make",
    "vim src/app.py",
    "ps aux | grep python | awk '{print $2}' | xargs kill -9",
    "qp git",
};

// History-like text of at least `size` bytes, lines ended by newlines, the last one included.
std::string history_text(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) {
    text += kLines[(i * 7) % std::size(kLines)];
    text += '\n';
  }
  return text;
}

// History-like text of exactly `size` bytes without a newline, as one long line.
std::string long_line(size_t size) {
  std::string line = history_text(size);
  std::replace(line.begin(), line.end(), '\n', ' ');
  line.resize(size);
  return line;
}

// A word that the generated text never holds.
constexpr const char* kAbsentWord = "kubectl";

void BM_FindOccurrence(benchmark::State& state) {
  const std::string text = long_line(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(find_occurrence(text, kAbsentWord));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindOccurrence)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

void BM_FindLastOccurrence(benchmark::State& state) {
  const std::string text = long_line(static_cast<size_t>(state.range(0)));
  const SearchSetting search = best_search_setting();
  for (auto _ : state)
    benchmark::DoNotOptimize(find_last_occurrence(search, text, kAbsentWord));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindLastOccurrence)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

// A word whose rarest bytes stand in every line without it (kubeadm among kubectl lines), over
// 4 MB searched in parts of 256 KB from the end as the history scan does: with a fresh probe
// for each part (0), or with the one learnt over the newer parts (1).
void BM_FindLastOccurrenceWhereItsRarestBytesAreCommon(benchmark::State& state) {
  std::string text;
  while (text.size() < (size_t{4} << 20))
    text += "kubectl get pods -n default\n";
  const std::string_view word = "kubeadm";
  const SearchSetting search = best_search_setting();
  constexpr size_t kPart = size_t{256} << 10;
  for (auto _ : state) {
    PatternProbe probe = fresh_probe(word);
    for (size_t to = text.size(); to > 0; to -= std::min(to, kPart)) {
      const std::string_view part(text.data() + to - std::min(to, kPart), std::min(to, kPart));
      if (state.range(0) == 0) probe = fresh_probe(word);
      benchmark::DoNotOptimize(find_last_occurrence(search, part, word, probe));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindLastOccurrenceWhereItsRarestBytesAreCommon)->Arg(0)->Arg(1);

// The backward byte search by each way this build holds (the C library's memrchr, q's own by
// words and by SSE2), over a text without the byte, of a size that stays in the cache.
void BM_LastByte(benchmark::State& state) {
  const ByteSearch searches[] = {ByteSearch::library, ByteSearch::words, ByteSearch::sse2};
  const char* const names[] = {"memrchr", "words", "SSE2"};
  const ByteSearch search = searches[state.range(0)];
  if (!byte_search_runs_here(search)) {
    state.SkipWithError("not in this build");
    return;
  }
  const std::string text = long_line(static_cast<size_t>(state.range(1)));
  for (auto _ : state)
    benchmark::DoNotOptimize(last_byte_with(search, text.data(), text.data() + text.size(), '\n'));
  state.SetLabel(names[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LastByte)->ArgsProduct({{0, 1, 2}, {1 << 16, 1 << 20}});

// The checks that a chosen line passes whole before it is shown and recorded, over one long line
// that holds neither a control character nor a self-invocation.
void BM_HoldsControlCharacters(benchmark::State& state) {
  const std::string line = long_line(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(holds_control_characters(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_HoldsControlCharacters)->Arg(1 << 10)->Arg(1 << 20);

void BM_IsSelfInvocation(benchmark::State& state) {
  const std::string line = long_line(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(is_self_invocation(line.c_str(), 'Q'));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_IsSelfInvocation)->Arg(1 << 10)->Arg(1 << 20);

// What a run with a key text asks once: which search tier the processor runs.
void BM_BestSearchSetting(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(best_search_setting());
}
BENCHMARK(BM_BestSearchSetting);

// One history file for the scans, removed at exit.
struct HistoryFile {
  std::string path;
  size_t size = 0;
  HistoryFile() {
    char name[] = "/tmp/hist-bench-XXXXXX";
    const int fd = mkstemp(name);
    const std::string text = history_text(size_t{8} << 20);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
    close(fd);
    path = name;
    size = text.size();
  }
  ~HistoryFile() { unlink(path.c_str()); }
};

const HistoryFile& history_file() {
  static const HistoryFile file;
  return file;
}

// Walks the whole history backwards as a run that matches nothing does; `word` is the search
// word, or null for none (then every line is tested for a self-invocation).
void scan_whole_history(benchmark::State& state, char* word) {
  const HistoryFile& file = history_file();
  char* words[] = {word};
  Invocation invocation{};
  invocation.command_char = 'q';
  invocation.search_words = words;
  invocation.search_word_count = word != nullptr ? 1 : 0;
  const SearchSetting search = scan_search_for(invocation);
  for (auto _ : state) {
    HistoryBuffer history = unloaded_history(search);
    load_history(history, file.path.c_str());
    while (char* line = next_candidate_line(invocation, history))
      benchmark::DoNotOptimize(line);
    close(history.file);
    free(history.text - 1);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}

void BM_BackwardScanEveryLine(benchmark::State& state) {
  scan_whole_history(state, nullptr);
}
BENCHMARK(BM_BackwardScanEveryLine);

void BM_BackwardScanForAnAbsentWord(benchmark::State& state) {
  std::string word = kAbsentWord;
  scan_whole_history(state, word.data());
}
BENCHMARK(BM_BackwardScanForAnAbsentWord);

void BM_ApplySubstitutions(benchmark::State& state) {
  // The old text stands only at the end: the whole line is searched, then copied.
  std::string line = long_line(static_cast<size_t>(state.range(0)));
  line.replace(line.size() - strlen(kAbsentWord), std::string::npos, kAbsentWord);
  char old_text[] = "kubectl";
  char new_text[] = "helm";
  Substitution substitution{old_text, new_text, 0};
  Invocation invocation{};
  invocation.substitutions = &substitution;
  invocation.substitution_count = 1;
  for (auto _ : state) {
    Command rewritten = apply_substitutions(invocation, line.c_str());
    benchmark::DoNotOptimize(rewritten.text);
    release_command(rewritten);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ApplySubstitutions)->Arg(1 << 10)->Arg(100000);

void BM_ApplyEditLine(benchmark::State& state) {
  const std::string shown = long_line(static_cast<size_t>(state.range(0)));
  // Keeps most columns, deletes, blanks and replaces some, as a typed edit line does.
  std::string edit(shown.size(), ' ');
  for (size_t i = 0; i < edit.size(); i += 61)
    edit[i] = "#%x"[i % 3];
  edit += '\n';
  FILE* out = fopen("/dev/null", "w");
  for (auto _ : state) {
    FILE* in = fmemopen(edit.data(), edit.size(), "r");
    ReviewResult result = apply_edit_line(in, out, shown.c_str(), 'q');
    benchmark::DoNotOptimize(result.command.text);
    release_command(result.command);
    fclose(in);
  }
  fclose(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shown.size()));
}
BENCHMARK(BM_ApplyEditLine)->Arg(1 << 10)->Arg(100000);

}  // namespace
