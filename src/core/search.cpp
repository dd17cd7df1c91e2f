// Searching bytes: the byte searches (the C library's, or q's own where that one is missing or
// slow), and the search for a text's last occurrence with its tiers (plain, SSE2, AVX2). Which of
// them the processor runs is asked once a run, by the run, which hands its choice on.
#include "core/search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 is used where the processor has it, and only where <cpuid.h> can ask it so.
#if defined(__SSE2__) && defined(__GNUC__) && defined(Q_HAVE_CPUID_H)
#include <cpuid.h>
#include <immintrin.h>
#define Q_WIDE_PAIRS 1
#if defined(Q_HAVE_X86_PLATFORM_H)
#include <sys/platform/x86.h>
#endif
#endif

namespace {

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
size_t last_occurrence_before(ByteSearch search, std::string_view text, std::string_view pattern,
                              size_t starts) {
  const size_t rare = rarest_byte_offset(pattern);
  const auto byte = static_cast<unsigned char>(pattern[rare]);
  const char* const lowest = text.data() + rare;
  const char* end = lowest + starts;
  while (const char* found = last_byte_before(search, lowest, end, byte)) {
    const char* start = found - rare;
    if (memcmp(start, pattern.data(), pattern.size()) == 0)
      return static_cast<size_t>(start - text.data());
    end = found;
  }
  return std::string_view::npos;
}

// The offset in `pattern` farthest from `from`, other than `besides`; the rarer of two as far.
// Bytes close together are often found together ("kub" in both kubectl and kubeadm), bytes far
// apart much less often.
size_t farthest_offset(std::string_view pattern, size_t from, size_t besides) {
  size_t farthest = from;
  size_t distance = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (i == from || i == besides) continue;
    const size_t apart = i > from ? i - from : from - i;
    if (apart > distance ||
        (apart == distance && kRarity[static_cast<unsigned char>(pattern[i])] >
                                  kRarity[static_cast<unsigned char>(pattern[farthest])])) {
      farthest = i;
      distance = apart;
    }
  }
  return farthest;
}

// The probe of `pattern` that tests its bytes at `first`, `second` and `third`.
PatternProbe probe_at(std::string_view pattern, size_t first, size_t second, size_t third,
                      const PatternProbe& learnt) {
  PatternProbe probe = learnt;
  probe.offset[0] = first;
  probe.offset[1] = second;
  probe.offset[2] = third;
  for (int i = 0; i < 3; ++i)
    probe.byte[i] = pattern[probe.offset[i]];
  return probe;
}

#if defined(Q_WIDE_PAIRS)
// True when the pattern's byte at `offset` is a better second byte for a probe whose first is at
// `first` than its byte at `other`: rarer, or as rare and farther from the first.
bool better_second(std::string_view pattern, size_t first, size_t offset, size_t other) {
  const uint8_t rarity = kRarity[static_cast<unsigned char>(pattern[offset])];
  const uint8_t other_rarity = kRarity[static_cast<unsigned char>(pattern[other])];
  if (rarity != other_rarity) return rarity > other_rarity;
  const auto apart = [first](size_t i) { return i > first ? i - first : first - i; };
  return apart(offset) > apart(other);
}
#endif

#if defined(__SSE2__)
using ByteProbe = PatternProbe;

// Which of the sixteen starts from `block` have every byte of `probe` at its offset: a lane
// of ones each.
__m128i probe_lanes(const char* block, const ByteProbe& probe, const __m128i (&bytes)[3]) {
  __m128i lanes = _mm_set1_epi8(-1);
  for (int i = 0; i < 3; ++i) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + probe.offset[i]));
    lanes = _mm_and_si128(lanes, _mm_cmpeq_epi8(at, bytes[i]));
  }
  return lanes;
}

// The same, one bit each.
unsigned starts_with_probe(const char* block, const ByteProbe& probe, const __m128i (&bytes)[3]) {
  return static_cast<unsigned>(_mm_movemask_epi8(probe_lanes(block, probe, bytes)));
}

// True when any of the sixty-four starts from `block` has every byte of `probe`.
bool any_start_with_probe(const char* block, const ByteProbe& probe, const __m128i (&bytes)[3]) {
  const __m128i lanes = _mm_or_si128(
      _mm_or_si128(probe_lanes(block, probe, bytes), probe_lanes(block + 16, probe, bytes)),
      _mm_or_si128(probe_lanes(block + 32, probe, bytes), probe_lanes(block + 48, probe, bytes)));
  return _mm_movemask_epi8(lanes) != 0;
}

// The probe's bytes, each in every lane.
void probe_byte_lanes(const ByteProbe& probe, __m128i (&bytes)[3]) {
  for (int i = 0; i < 3; ++i)
    bytes[i] = _mm_set1_epi8(probe.byte[i]);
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
// once for three of the pattern's bytes: far fewer starts then need the whole comparison than
// with one byte, which in a history is seldom rare enough, or with two.
size_t last_occurrence_by_probes(ByteSearch search, std::string_view text, std::string_view pattern,
                                 const ByteProbe& probe, size_t starts) {
  __m128i bytes[3];
  probe_byte_lanes(probe, bytes);
  // The loops that run over most of the text hold no call, so that their values stay in
  // registers; the first tests four blocks a step.
  for (;;) {
    while (starts >= 64 && !any_start_with_probe(text.data() + starts - 64, probe, bytes))
      starts -= 64;
    unsigned candidates = 0;
    while (starts >= 16 &&
           (candidates = starts_with_probe(text.data() + starts - 16, probe, bytes)) == 0)
      starts -= 16;
    if (candidates == 0) break;
    starts -= 16;
    if (const size_t at = newest_match(text, pattern, starts, candidates);
        at != std::string_view::npos)
      return at;
  }
  return last_occurrence_before(search, text, pattern, starts);
}

#if defined(Q_WIDE_PAIRS)
// Steps of 128 starts where the probe's first two bytes stood without the pattern before the wide
// search changes its probe: its second byte, up to kPairChanges times, then it tests the third too.
constexpr int kMissesBeforeChange = 8;
constexpr int kPairChanges = 3;

// The probe once its first two bytes stood at `at`, a start in the text, without the pattern:
// where the text's own words share those two bytes with the pattern (kubectl for kubeadm), they
// share the bytes near them too. The first byte stays; the second becomes the best of the
// pattern's bytes that the text lacked at this start and at every such start since, or at this
// one alone where no byte was lacked at all of them; the third, the farthest of the rest.
// Only the pattern's first 64 bytes can become the second; the probe stays where the text
// lacked none of them but the first.
PatternProbe probe_after_false_pair(std::string_view pattern, const char* at,
                                    const PatternProbe& probe) {
  const size_t first = probe.offset[0];
  uint64_t lacking = 0;
  for (size_t i = 0; i < std::min(pattern.size(), size_t{64}); ++i) {
    if (i != first && at[i] != pattern[i]) lacking |= uint64_t{1} << i;
  }
  if (lacking == 0) return probe;
  if ((probe.lacking & lacking) != 0) lacking &= probe.lacking;
  size_t second = static_cast<size_t>(std::countr_zero(lacking));
  for (uint64_t rest = lacking & (lacking - 1); rest != 0; rest &= rest - 1) {
    const auto i = static_cast<size_t>(std::countr_zero(rest));
    if (better_second(pattern, first, i, second)) second = i;
  }
  PatternProbe changed =
      probe_at(pattern, first, second, farthest_offset(pattern, first, second), probe);
  changed.lacking = lacking;
  return changed;
}

// The probe's bytes, each in every lane of a wide register.
struct WideProbe {
  __m256i byte[3];
};

__attribute__((target("avx2"))) WideProbe wide_probe(const PatternProbe& probe) {
  return {{_mm256_set1_epi8(probe.byte[0]), _mm256_set1_epi8(probe.byte[1]),
           _mm256_set1_epi8(probe.byte[2])}};
}

// Which of the 32 starts from `block` have the probe's first two bytes: a lane of ones each.
__attribute__((target("avx2"))) __m256i wide_pair_lanes(const char* block,
                                                        const PatternProbe& probe,
                                                        const WideProbe& wide) {
  const auto at = [&](int i) __attribute__((target("avx2"))) {
    return _mm256_cmpeq_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + probe.offset[i])),
        wide.byte[i]);
  };
  return _mm256_and_si256(at(0), at(1));
}

// The newest of the 128 starts from `block` that has the probe's first two bytes, or npos.
__attribute__((target("avx2"))) size_t newest_pair_start(const char* block,
                                                         const PatternProbe& probe,
                                                         const WideProbe& wide) {
  for (size_t lanes = 128; lanes != 0; lanes -= 32) {
    const auto starts = static_cast<unsigned>(
        _mm256_movemask_epi8(wide_pair_lanes(block + lanes - 32, probe, wide)));
    if (starts != 0) return lanes - 32 + static_cast<size_t>(std::bit_width(starts)) - 1;
  }
  return std::string_view::npos;
}

// What is left of `starts` once the steps of 128 starts below it where no start has the probe's
// first two bytes (all three with kAllThree) are passed over. The loop holds no call and reads
// the probe into registers first, so that nothing it holds is loaded again in the loop.
template <bool kAllThree>
__attribute__((target("avx2"))) size_t pass_quiet_steps(const char* text, size_t starts,
                                                        const PatternProbe& probe) {
  const char* const first = text + probe.offset[0];
  const char* const second = text + probe.offset[1];
  const char* const third = text + probe.offset[2];
  const WideProbe wide = wide_probe(probe);
  const auto lanes = [&](size_t at) __attribute__((target("avx2"))) {
    const auto equal = [&](const char* bytes, int i) __attribute__((target("avx2"))) {
      return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at)),
                               wide.byte[i]);
    };
    const __m256i pair = _mm256_and_si256(equal(first, 0), equal(second, 1));
    return kAllThree ? _mm256_and_si256(pair, equal(third, 2)) : pair;
  };
  for (; starts >= 128; starts -= 128) {
    const size_t step = starts - 128;
    const __m256i any = _mm256_or_si256(_mm256_or_si256(lanes(step), lanes(step + 32)),
                                        _mm256_or_si256(lanes(step + 64), lanes(step + 96)));
    if (_mm256_movemask_epi8(any) != 0) return starts;
  }
  return starts;
}

// Like last_occurrence_by_probes, but it passes over 128 starts a step with AVX2, testing the
// probe's first two bytes; a step where some start has them goes to the narrower test of all
// three, and the starts left below the last step to the narrower search. The loads of the first
// byte are aligned after the first step, so that none of them straddles two cache lines.
__attribute__((target("avx2"))) size_t last_occurrence_by_wide_probes(ByteSearch search,
                                                                      std::string_view text,
                                                                      std::string_view pattern,
                                                                      PatternProbe& probe,
                                                                      size_t starts) {
  __m128i bytes[3];
  probe_byte_lanes(probe, bytes);
  const auto first_bytes = reinterpret_cast<uintptr_t>(text.data() + probe.offset[0]);
  while (starts >= 128) {
    if ((first_bytes + starts) % 32 == 0) {
      starts = probe.all_three ? pass_quiet_steps<true>(text.data(), starts, probe)
                               : pass_quiet_steps<false>(text.data(), starts, probe);
      if (starts < 128) break;
    }
    const size_t step = starts - 128;
    for (size_t sixteen = starts - 16;; sixteen -= 16) {
      const unsigned candidates = starts_with_probe(text.data() + sixteen, probe, bytes);
      if (const size_t at = newest_match(text, pattern, sixteen, candidates);
          at != std::string_view::npos)
        return at;
      if (sixteen == step) break;
    }
    // The step holds no occurrence; where the pair stood in it all the same, it may be common
    // here, and after a few such steps it changes.
    if (!probe.all_three) {
      const size_t pair = newest_pair_start(text.data() + step, probe, wide_probe(probe));
      if (pair != std::string_view::npos && ++probe.misses > kMissesBeforeChange) {
        probe.misses = 0;
        if (probe.changes++ < kPairChanges) {
          probe = probe_after_false_pair(pattern, text.data() + step + pair, probe);
          probe_byte_lanes(probe, bytes);
        } else {
          probe.all_three = true;
        }
      }
    }
    // The next step ends on the alignment, up to 31 starts above this one's first.
    starts = step + ((32 - (first_bytes + step) % 32) % 32);
  }
  return last_occurrence_by_probes(search, text, pattern, probe, starts);
}
#endif
#endif

#if defined(Q_WIDE_PAIRS)
// True when the processor has AVX2 and the system saves its registers on a switch. glibc knows
// it from its start-up; elsewhere it is asked of the processor itself, with CPUIDs (slow in a
// virtual machine) and XGETBV, so that no run-time library's set-up is needed.
bool processor_runs_avx2() {
#if defined(Q_HAVE_X86_PLATFORM_H)
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  // XGETBV works once the system has enabled XSAVE.
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
  unsigned low = 0;
  unsigned high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  (void)high;
  constexpr unsigned kSseAndAvxState = 0x6;  // the XMM and YMM registers, in XCR0
  if ((low & kSseAndAvxState) != kSseAndAvxState) return false;
  // A leaf past the highest one yields another leaf's values, not zeros.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX2) != 0;
#endif
}
#endif

// The C library's backward byte search where it is fast; musl's is a plain byte loop.
constexpr ByteSearch kBestByteSearch =
#if defined(Q_HAVE_MEMRCHR) && !defined(Q_SLOW_MEMRCHR)
    ByteSearch::library;
#elif defined(__SSE2__)
    ByteSearch::sse2;
#else
    ByteSearch::words;
#endif

// The words of eight bytes that the byte search reads, each after an exclusive or with the
// sought byte in every place: the bytes that held it are then zero.
uint64_t word_without(const char* at, uint64_t repeated) {
  uint64_t word = 0;
  memcpy(&word, at, sizeof word);
  return word ^ repeated;
}

// True when some byte of `word` is zero (a borrow may mark more bytes than that, never fewer).
bool holds_zero_byte(uint64_t word) {
  return ((word - 0x0101010101010101) & ~word & 0x8080808080808080) != 0;
}

// The last `byte` in [begin, end), eight bytes at a time, and four words a step while the
// range lasts. Each zero byte of a word is marked by its high bit, computed without carries
// from one byte into the next.
const char* last_byte_by_words(const char* begin, const char* end, unsigned char byte) {
  constexpr uint64_t kLowBits = 0x7f7f7f7f7f7f7f7f;
  const uint64_t repeated = uint64_t{0x0101010101010101} * byte;
  for (; end - begin >= 32; end -= 32) {
    if (holds_zero_byte(word_without(end - 8, repeated)) ||
        holds_zero_byte(word_without(end - 16, repeated)) ||
        holds_zero_byte(word_without(end - 24, repeated)) ||
        holds_zero_byte(word_without(end - 32, repeated)))
      break;
  }
  for (; end - begin >= 8; end -= 8) {
    const uint64_t word = word_without(end - 8, repeated);
    const uint64_t zero_bytes = ~(((word & kLowBits) + kLowBits) | word | kLowBits);
    if (zero_bytes == 0) continue;
    // The last in memory is the most significant on a little-endian processor.
    const int last = std::endian::native == std::endian::little
                         ? 7 - std::countl_zero(zero_bytes) / 8
                         : 7 - std::countr_zero(zero_bytes) / 8;
    return end - 8 + last;
  }
  while (end != begin) {
    if (static_cast<unsigned char>(*--end) == byte) return end;
  }
  return nullptr;
}

#if defined(__SSE2__)
// The same, sixteen bytes at a time and four blocks a step while the range lasts.
const char* last_byte_by_sse2(const char* begin, const char* end, unsigned char byte) {
  const __m128i repeated = _mm_set1_epi8(static_cast<char>(byte));
  const auto matches = [repeated](const char* block) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), repeated);
  };
  for (; end - begin >= 64; end -= 64) {
    const char* const block = end - 64;
    const __m128i any = _mm_or_si128(_mm_or_si128(matches(block), matches(block + 16)),
                                     _mm_or_si128(matches(block + 32), matches(block + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; end - begin >= 16; end -= 16) {
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(matches(end - 16)));
    if (found != 0) return end - 16 + (std::bit_width(found) - 1);
  }
  return last_byte_by_words(begin, end, byte);
}
#endif

}  // namespace

bool byte_search_runs_here(ByteSearch search) {
  switch (search) {
    case ByteSearch::library:
#if defined(Q_HAVE_MEMRCHR)
      return true;
#else
      return false;
#endif
    case ByteSearch::words:
      return true;
    case ByteSearch::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
  }
  return false;
}

ByteSearch best_byte_search() {
  return kBestByteSearch;
}

const char* last_byte_with(ByteSearch search, const char* begin, const char* end,
                           unsigned char byte) {
#if defined(Q_HAVE_MEMRCHR)
  if (search == ByteSearch::library)
    return static_cast<const char*>(memrchr(begin, byte, static_cast<size_t>(end - begin)));
#endif
#if defined(__SSE2__)
  if (search == ByteSearch::sse2) return last_byte_by_sse2(begin, end, byte);
#endif
  (void)search;
  return last_byte_by_words(begin, end, byte);
}

const char* last_byte_before(ByteSearch search, const char* begin, const char* end,
                             unsigned char byte) {
  // q's own searches stop at the byte nearest `end`. memrchr's range may be checked whole before
  // the search: windows keep the cost to the distance to the byte, and their doubling keeps a
  // long search to few calls.
  if (search != ByteSearch::library) return last_byte_with(search, begin, end, byte);
  size_t window = kFirstByteWindow;
  while (end != begin) {
    const size_t size = std::min(window, static_cast<size_t>(end - begin));
    if (const char* found = last_byte_with(search, end - size, end, byte)) return found;
    end -= size;
    window = std::min(2 * window, kLargestByteWindow);
  }
  return nullptr;
}

const char* first_byte_from(const char* begin, const char* end, unsigned char byte) {
  size_t window = kFirstByteWindow;
  while (begin != end) {
    const size_t size = std::min(window, static_cast<size_t>(end - begin));
    if (const void* found = memchr(begin, byte, size)) return static_cast<const char*>(found);
    begin += size;
    window = std::min(2 * window, kLargestByteWindow);
  }
  return end;
}

// The one place that asks the processor what it has.
SearchTier best_search_tier() {
#if defined(Q_WIDE_PAIRS)
  if (processor_runs_avx2()) return SearchTier::avx2;
#endif
#if defined(__SSE2__)
  return SearchTier::sse2;
#else
  return SearchTier::plain;
#endif
}

bool search_tier_runs_here(SearchTier tier) {
  return static_cast<int>(tier) <= static_cast<int>(best_search_tier());
}

SearchSetting best_search_setting() {
  return {best_search_tier(), kBestByteSearch};
}

size_t find_occurrence(std::string_view text, std::string_view pattern) {
  if (text.size() < pattern.size()) return std::string_view::npos;
  if (pattern.empty()) return 0;
  const void* found = memmem(text.data(), text.size(), pattern.data(), pattern.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<size_t>(static_cast<const char*>(found) - text.data());
}

PatternProbe fresh_probe(std::string_view pattern) {
  PatternProbe probe{};
  probe.lacking = ~uint64_t{0};
  if (pattern.size() < 2) return probe;
  // The pattern's two rarest bytes, and its byte farthest from the rarest: a pair of rare bytes
  // next to each other can be common where a longer word that holds them is.
  const size_t first = rarest_byte_offset(pattern);
  const size_t second = rarest_byte_offset(pattern, first);
  return probe_at(pattern, first, second, farthest_offset(pattern, first, second), probe);
}

size_t find_last_occurrence(SearchSetting search, std::string_view text, std::string_view pattern) {
  PatternProbe probe = fresh_probe(pattern);
  return find_last_occurrence(search, text, pattern, probe);
}

size_t find_last_occurrence(SearchSetting search, std::string_view text, std::string_view pattern,
                            PatternProbe& probe) {
  if (text.size() < pattern.size()) return std::string_view::npos;
  if (pattern.empty()) return text.size();
  const size_t starts = text.size() - pattern.size() + 1;
  // A single byte is found as fast by the byte search.
  if (pattern.size() >= 2) {
#if defined(Q_WIDE_PAIRS)
    if (search.tier == SearchTier::avx2)
      return last_occurrence_by_wide_probes(search.bytes, text, pattern, probe, starts);
#endif
#if defined(__SSE2__)
    if (search.tier != SearchTier::plain)
      return last_occurrence_by_probes(search.bytes, text, pattern, probe, starts);
#endif
  }
  (void)probe;
  return last_occurrence_before(search.bytes, text, pattern, starts);
}
