// Searching bytes: first and last occurrences of a text, and windowed searches for one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/// The ways find_last_occurrence can search; each wider one needs the processor to have it.
enum class SearchTier { plain, sse2, avx2 };
/// The ways last_byte_before can search: the C library's memrchr, or q's own by eight-byte words
/// or by SSE2 (sixteen bytes at a time).
enum class ByteSearch { library, words, sse2 };

/// How a scan searches: the tier for texts and the byte search, each of which must run here.
struct SearchSetting {
  SearchTier tier;
  ByteSearch bytes;
};

/// The widest tier that this build holds and the processor runs; asks the processor each time.
SearchTier best_search_tier();
/// True when this build holds `tier` and the processor can run it.
bool search_tier_runs_here(SearchTier tier);
/// True when this build holds `search`: memrchr where the C library has it, SSE2 where the
/// compiler targets it, words always.
bool byte_search_runs_here(ByteSearch search);
/// The byte search this build prefers: memrchr unless it is missing or known to be slow, else
/// q's widest own search.
ByteSearch best_byte_search();
/// The best tier and byte search for this build and processor; asks the processor.
SearchSetting best_search_setting();

/// Offset of the first occurrence of `pattern` in `text`, or npos; the empty pattern is at 0.
size_t find_occurrence(std::string_view text, std::string_view pattern);
/// Offset of the last occurrence of `pattern` in `text`, searched as `search` says, or npos;
/// the empty pattern is at the end.
size_t find_last_occurrence(SearchSetting search, std::string_view text, std::string_view pattern);

/// What the search for the last occurrence of a pattern has learnt of the text it passed over:
/// which three of the pattern's bytes it tests, the first two alone while they are rare in the
/// text. Handed from the search of one part of a text to the search of the part before it, it
/// spares that search the same lessons. Only the searches read or change it.
struct PatternProbe {
  size_t offset[3];  ///< offsets in the pattern of the bytes tested
  char byte[3];      ///< the pattern's bytes there
  uint64_t lacking;  ///< pattern offsets (below 64) the text lacked where the first two stood
  int misses;        ///< blocks since the last change where the first two stood without it
  int changes;       ///< changes of the second byte so far
  bool all_three;    ///< true once the pair has changed often enough: all three are tested
};
/// The probe for a first search of `pattern`, which has learnt nothing.
PatternProbe fresh_probe(std::string_view pattern);
/// find_last_occurrence, starting from what `probe`, made for `pattern`, has learnt of the text
/// after `text`; learns on.
size_t find_last_occurrence(SearchSetting search, std::string_view text, std::string_view pattern,
                            PatternProbe& probe);

/// The last `byte` in [begin, end) by `search` (which must run here), or null; one pass over
/// the whole range, which memrchr may check before it searches.
const char* last_byte_with(ByteSearch search, const char* begin, const char* end,
                           unsigned char byte);
// A byte search over a long range goes a window at a time, so that its cost follows the distance
// to the byte; the window doubles while nothing is found, up to the largest.
constexpr size_t kFirstByteWindow = 4096;
constexpr size_t kLargestByteWindow = size_t{1} << 20;

/// The last `byte` in [begin, end) by `search`, or null; the cost follows the distance from `end`.
const char* last_byte_before(ByteSearch search, const char* begin, const char* end,
                             unsigned char byte);
/// The first `byte` in [begin, end), or `end`; the cost follows the distance from `begin`.
const char* first_byte_from(const char* begin, const char* end, unsigned char byte);

/// last_byte_before, over bytes that the caller may write.
inline char* last_byte_before(ByteSearch search, char* begin, char* end, unsigned char byte) {
  const char* found = last_byte_before(search, static_cast<const char*>(begin), end, byte);
  return found != nullptr ? begin + (found - begin) : nullptr;
}
/// first_byte_from, over bytes that the caller may write.
inline char* first_byte_from(char* begin, char* end, unsigned char byte) {
  return begin + (first_byte_from(static_cast<const char*>(begin), end, byte) - begin);
}
