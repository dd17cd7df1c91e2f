// Selection: the backward scan, the self-invocation filter, search words and substitutions.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "q.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#define Q_WIDE_PAIRS 1  // AVX2 is used where the processor has it
#endif

namespace {

bool is_blank(unsigned char byte) {
  return byte == ' ' || byte == '\t';
}

// Bytes after which, blanks aside, a word is in command position.
bool is_command_position_byte(unsigned char byte) {
  switch (byte) {
    case '(':
    case ')':
    case '/':
    case '@':
    case '`':
    case '{':
    case '|':
      return true;
    default:
      return false;
  }
}

[[noreturn]] void die_command_too_long() {
  die_with_message("command too long\n");
}

// `working` with `old_size` bytes at `at` replaced by `replacement`, in a new buffer.
char* replace_at(std::string_view working, size_t at, size_t old_size,
                 std::string_view replacement) {
  const size_t size = working.size() - old_size + replacement.size();
  if (size > kMaxCommandLength) die_command_too_long();
  char* result = static_cast<char*>(alloc_or_die(size + 1));
  memcpy(result, working.data(), at);
  memcpy(result + at, replacement.data(), replacement.size());
  const size_t tail = at + old_size;
  memcpy(result + at + replacement.size(), working.data() + tail, working.size() - tail);
  result[size] = '\0';
  return result;
}

// The last `byte` in [begin, end), or null. The search goes back a window at a time, so that
// its cost follows the distance to that byte even where memrchr's range is checked whole; the
// window doubles while nothing is found, so that a long search takes few calls.
template <typename Byte>
Byte* last_byte_before(Byte* begin, Byte* end, unsigned char byte) {
  size_t window = 4096;
  while (end != begin) {
    const size_t size = std::min(window, static_cast<size_t>(end - begin));
    if (const void* found = memrchr(end - size, byte, size))
      return begin + (static_cast<const char*>(found) - begin);
    end -= size;
    window = std::min(2 * window, size_t{1} << 20);
  }
  return nullptr;
}

// The first `byte` in [begin, end), or `end`; windowed as last_byte_before is.
template <typename Byte>
Byte* first_byte_from(Byte* begin, Byte* end, unsigned char byte) {
  size_t window = 4096;
  while (begin != end) {
    const size_t size = std::min(window, static_cast<size_t>(end - begin));
    if (const void* found = memchr(begin, byte, size))
      return begin + (static_cast<const char*>(found) - begin);
    begin += size;
    window = std::min(2 * window, size_t{1} << 20);
  }
  return end;
}

// How common each byte is in shell commands, most common first; bytes not listed are rarer.
constexpr std::string_view kCommonBytes =
    " etaosrinlcdm-/"
    ".hpugkbf0y12v=w3x'\"_|>54:~$6789,*&;()[]{}<@!?#%^+`zjqETAOSRINLCDMHPUGKBFYVWXZJQ";

constexpr std::array<uint8_t, 256> kRarity = [] {
  std::array<uint8_t, 256> rarity{};
  rarity.fill(static_cast<uint8_t>(kCommonBytes.size()));
  for (size_t i = 0; i < kCommonBytes.size(); ++i)
    rarity[static_cast<unsigned char>(kCommonBytes[i])] = static_cast<uint8_t>(i);
  return rarity;
}();

// The offset in `pattern`, other than `besides`, of its byte that is likely rarest in a history.
size_t rarest_byte_offset(std::string_view pattern, size_t besides = std::string_view::npos) {
  size_t rarest = std::string_view::npos;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (i == besides) continue;
    if (rarest == std::string_view::npos ||
        kRarity[static_cast<unsigned char>(pattern[i])] >
            kRarity[static_cast<unsigned char>(pattern[rarest])])
      rarest = i;
  }
  return rarest;
}

// The last occurrence of `pattern` that starts before offset `starts` of `text`, or npos. Every
// occurrence holds the pattern's rarest byte at the same offset: those bytes are found from the
// end, and the whole pattern compared around each.
size_t last_occurrence_before(std::string_view text, std::string_view pattern, size_t starts) {
  const size_t rare = rarest_byte_offset(pattern);
  const auto byte = static_cast<unsigned char>(pattern[rare]);
  const char* const lowest = text.data() + rare;
  const char* end = lowest + starts;
  while (const char* found = last_byte_before(lowest, end, byte)) {
    const char* start = found - rare;
    if (memcmp(start, pattern.data(), pattern.size()) == 0)
      return static_cast<size_t>(start - text.data());
    end = found;
  }
  return std::string_view::npos;
}

#if defined(__SSE2__)
// Two bytes of a pattern and their offsets in it.
struct BytePair {
  size_t first;
  __m128i first_byte;  // the byte at `first` in each of sixteen lanes
  size_t second;
  __m128i second_byte;
};

// Which of the sixteen starts from `block` have both bytes of `pair` at their offsets: a lane
// of ones each.
__m128i pair_lanes(const char* block, const BytePair& pair) {
  const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + pair.first));
  const __m128i at_second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + pair.second));
  return _mm_and_si128(_mm_cmpeq_epi8(at_first, pair.first_byte),
                       _mm_cmpeq_epi8(at_second, pair.second_byte));
}

// The same, one bit each.
unsigned starts_with_pair(const char* block, const BytePair& pair) {
  return static_cast<unsigned>(_mm_movemask_epi8(pair_lanes(block, pair)));
}

// True when any of the sixty-four starts from `block` has both bytes of `pair`.
bool any_start_with_pair(const char* block, const BytePair& pair) {
  const __m128i lanes =
      _mm_or_si128(_mm_or_si128(pair_lanes(block, pair), pair_lanes(block + 16, pair)),
                   _mm_or_si128(pair_lanes(block + 32, pair), pair_lanes(block + 48, pair)));
  return _mm_movemask_epi8(lanes) != 0;
}

// Two of the pattern's rare bytes, at different offsets.
BytePair rare_byte_pair(std::string_view pattern) {
  const size_t first = rarest_byte_offset(pattern);
  const size_t second = rarest_byte_offset(pattern, first);
  return {first, _mm_set1_epi8(pattern[first]), second, _mm_set1_epi8(pattern[second])};
}

// The newest of the starts from `block` marked in `candidates` (one bit each) where the whole
// pattern occurs, as an offset in `text`; npos when there is none.
size_t newest_match(std::string_view text, std::string_view pattern, size_t block,
                    unsigned candidates) {
  for (; candidates != 0; candidates &= ~(1u << (std::bit_width(candidates) - 1))) {
    const size_t at = block + static_cast<size_t>(std::bit_width(candidates) - 1);
    if (memcmp(text.data() + at, pattern.data(), pattern.size()) == 0) return at;
  }
  return std::string_view::npos;
}

// Like last_occurrence_before, for a pattern of two bytes or more, but it tests sixteen starts at
// once for two of the pattern's rare bytes: far fewer starts then need the whole comparison
// than with one byte, which in a history is seldom rare enough.
size_t last_occurrence_by_pairs(std::string_view text, std::string_view pattern, size_t starts) {
  const BytePair pair = rare_byte_pair(pattern);
  // The loops that run over most of the text hold no call, so that their values stay in
  // registers; the first tests four blocks a step.
  for (;;) {
    while (starts >= 64 && !any_start_with_pair(text.data() + starts - 64, pair))
      starts -= 64;
    unsigned candidates = 0;
    while (starts >= 16 && (candidates = starts_with_pair(text.data() + starts - 16, pair)) == 0)
      starts -= 16;
    if (candidates == 0) break;
    starts -= 16;
    if (const size_t at = newest_match(text, pattern, starts, candidates);
        at != std::string_view::npos)
      return at;
  }
  return last_occurrence_before(text, pattern, starts);
}

#if defined(Q_WIDE_PAIRS)
// Like last_occurrence_by_pairs, but it passes over 128 starts a step with AVX2; a step where
// some start has the pair, and the starts left below the last step, go to the narrower search.
__attribute__((target("avx2"))) size_t last_occurrence_by_wide_pairs(std::string_view text,
                                                                     std::string_view pattern,
                                                                     size_t starts) {
  const BytePair pair = rare_byte_pair(pattern);
  const __m256i first_byte = _mm256_set1_epi8(pattern[pair.first]);
  const __m256i second_byte = _mm256_set1_epi8(pattern[pair.second]);
  const auto lanes = [&](const char* block) __attribute__((target("avx2"))) {
    const auto* at_first = reinterpret_cast<const __m256i*>(block + pair.first);
    const auto* at_second = reinterpret_cast<const __m256i*>(block + pair.second);
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(at_first), first_byte),
                            _mm256_cmpeq_epi8(_mm256_loadu_si256(at_second), second_byte));
  };
  for (; starts >= 128; starts -= 128) {
    const size_t step = starts - 128;
    const char* const block = text.data() + step;
    const __m256i any = _mm256_or_si256(_mm256_or_si256(lanes(block), lanes(block + 32)),
                                        _mm256_or_si256(lanes(block + 64), lanes(block + 96)));
    if (_mm256_testz_si256(any, any)) continue;
    for (size_t sixteen = starts - 16;; sixteen -= 16) {
      const unsigned candidates = starts_with_pair(text.data() + sixteen, pair);
      if (const size_t at = newest_match(text, pattern, sixteen, candidates);
          at != std::string_view::npos)
        return at;
      if (sixteen == step) break;
    }
  }
  return last_occurrence_by_pairs(text, pattern, starts);
}
#endif
#endif

// A text that every line that can qualify holds: the longest search word (the first of those as
// long), as likely the rarest; without a non-empty one, the old text of the first substitution
// (later ones apply to rewritten lines). Empty when there is none.
std::string_view key_text(const RunState& state) {
  std::string_view key;
  for (int32_t i = 0; i < state.search_word_count; ++i) {
    const std::string_view word = state.search_words[i];
    if (word.size() > key.size()) key = word;
  }
  if (key.empty() && state.substitution_count > 0) key = state.substitutions[0].old_text;
  return key;
}

// The line that ends at the cursor, cut in place, with the cursor moved to the NUL before it; null
// when the history is exhausted.
char* previous_line(HistoryBuffer& history) {
  char* const sentinel = history.text - 1;
  if (history.cursor == sentinel) return nullptr;
  // The bytes from `end` to the cursor hold no newline.
  char* end = history.cursor;
  for (;;) {
    if (char* newline = last_byte_before(history.text, end, '\n')) {
      history.cursor = newline;
      break;
    }
    const size_t got = read_older_chunk(history);
    if (got == 0) {
      history.cursor = history.text - 1;
      break;
    }
    end = history.text + got;
  }
  *history.cursor = '\0';
  return history.cursor + 1;
}

// The newest line before the cursor that holds `key`, cut in place as previous_line does; null
// when none is left. A line that holds it holds an occurrence of it, and the newest occurrence
// lies in the newest such line.
char* previous_line_holding(HistoryBuffer& history, std::string_view key) {
  char* const sentinel = history.text - 1;
  if (history.cursor == sentinel) return nullptr;
  // No line holds a newline, so no line holds such a key.
  if (key.find('\n') != std::string_view::npos) return nullptr;
  // The bytes from `end` to the cursor hold no occurrence.
  char* end = history.cursor;
  for (;;) {
    const size_t at =
        find_last_occurrence({history.text, static_cast<size_t>(end - history.text)}, key);
    if (at != std::string_view::npos) {
      // The lines after the one that holds the occurrence are passed over.
      char* const after = history.text + at + key.size();
      history.cursor = first_byte_from(after, history.cursor, '\n');
      *history.cursor = '\0';
      return previous_line(history);
    }
    // Only the oldest line in the window may still hold an occurrence, in its part not yet read.
    char* const first_newline = first_byte_from(history.text, end, '\n');
    if (first_newline != end) {
      history.cursor = first_newline;
      *history.cursor = '\0';
    }
    const size_t got = read_older_chunk(history);
    if (got == 0) {
      history.cursor = history.text - 1;
      return nullptr;
    }
    // An occurrence may begin in the new chunk and end in the bytes already searched.
    end = history.text +
          std::min(got + key.size() - 1, static_cast<size_t>(history.cursor - history.text));
  }
}

}  // namespace

bool is_self_invocation(const char* line, char command_char) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(line);
  const auto wanted = static_cast<unsigned char>(command_char);
  for (size_t i = 0; bytes[i] != '\0'; ++i) {
    if (bytes[i] != wanted) continue;
    size_t before = i;
    while (before > 0 && is_blank(bytes[before - 1]))
      --before;
    if (before == 0 || is_command_position_byte(bytes[before - 1])) return true;
  }
  return false;
}

char* next_candidate_line(RunState& state) {
  HistoryBuffer& history = state.history_buffer;
  const std::string_view key = key_text(state);
  for (;;) {
    char* line = key.empty() ? previous_line(history) : previous_line_holding(history, key);
    if (line == nullptr || !is_self_invocation(line, state.command_char)) return line;
  }
}

size_t find_occurrence(std::string_view text, std::string_view pattern) {
  if (text.size() < pattern.size()) return std::string_view::npos;
  if (pattern.empty()) return 0;
  const void* found = memmem(text.data(), text.size(), pattern.data(), pattern.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<size_t>(static_cast<const char*>(found) - text.data());
}

size_t find_last_occurrence(std::string_view text, std::string_view pattern) {
  if (text.size() < pattern.size()) return std::string_view::npos;
  if (pattern.empty()) return text.size();
  const size_t starts = text.size() - pattern.size() + 1;
#if defined(Q_WIDE_PAIRS)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (pattern.size() >= 2 && wide) return last_occurrence_by_wide_pairs(text, pattern, starts);
#endif
#if defined(__SSE2__)
  if (pattern.size() >= 2) return last_occurrence_by_pairs(text, pattern, starts);
#endif
  return last_occurrence_before(text, pattern, starts);
}

bool matches_search_words(const RunState& state, const char* line) {
  const std::string_view candidate(line);
  for (int32_t i = 0; i < state.search_word_count; ++i) {
    if (find_occurrence(candidate, state.search_words[i]) == std::string_view::npos) return false;
  }
  return true;
}

const char* apply_substitutions(const RunState& state, const char* line) {
  std::string_view working(line);
  char* owned = nullptr;  // the working line's buffer once a rewrite has made one
  for (int32_t i = 0; i < state.substitution_count; ++i) {
    const Substitution& substitution = state.substitutions[i];
    const std::string_view old_text(substitution.old_text);
    const std::string_view new_text(substitution.new_text);
    size_t at = find_occurrence(working, old_text);
    if (at == std::string_view::npos) {
      free(owned);
      return nullptr;
    }
    // Replacing a text by itself changes nothing, however often it is repeated.
    const int64_t applications = old_text == new_text ? 1 : int64_t{substitution.repeat_count} + 1;
    for (int64_t n = 0; n < applications && at != std::string_view::npos; ++n) {
      char* rewritten = replace_at(working, at, old_text.size(), new_text);
      free(owned);
      owned = rewritten;
      // The bytes before the replaced occurrence held no occurrence, so the next first
      // occurrence cannot start before the last old_text.size() - 1 of them.
      const size_t from = !old_text.empty() && at >= old_text.size() ? at - old_text.size() + 1 : 0;
      working = std::string_view(owned, working.size() - old_text.size() + new_text.size());
      const size_t next = find_occurrence(working.substr(from), old_text);
      at = next == std::string_view::npos ? next : from + next;
    }
  }
  return owned != nullptr ? owned : line;
}
