// Shared by the fuzz targets: property checks, and the release of what q keeps on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// Ends the run with a message when a property does not hold; libFuzzer records the input.
#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                         \
    }                                                                                  \
  } while (0)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace fuzz {

/// q never frees its buffers, by design; over millions of inputs that would exhaust memory.
/// Where the sanitizer runtime offers allocation hooks, every block that q allocates inside a
/// TrackAllocations scope (which must hold nothing but calls into q) is noted, and
/// release_tracked() frees those still held. Without the hooks (a plain replay build) nothing is
/// noted and the few inputs replayed keep theirs.
class TrackAllocations {
 public:
  TrackAllocations() {
    static const bool installed = install();
    (void)installed;
    state().tracking = true;
  }
  ~TrackAllocations() { state().tracking = false; }
  TrackAllocations(const TrackAllocations&) = delete;
  TrackAllocations& operator=(const TrackAllocations&) = delete;

  /// Frees every noted block not freed since; call once the results are no longer used.
  static void release_tracked() {
    State& s = state();
    s.tracking = false;
    while (s.count > 0)
      free(const_cast<void*>(s.blocks[--s.count]));
  }

 private:
  static constexpr size_t kSlots = 1 << 16;
  struct State {
    const volatile void* blocks[kSlots];
    size_t count;
    bool tracking;
  };
  static State& state() {
    static State s;
    return s;
  }
  static bool install() {
    if (__sanitizer_install_malloc_and_free_hooks != nullptr)
      __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return true;
  }
  static void on_malloc(const volatile void* block, size_t) {
    State& s = state();
    if (s.tracking && block != nullptr && s.count < kSlots) s.blocks[s.count++] = block;
  }
  static void on_free(const volatile void* block) {
    State& s = state();
    for (size_t i = s.count; i > 0; --i) {
      if (s.blocks[i - 1] == block) {
        s.blocks[i - 1] = s.blocks[--s.count];
        return;
      }
    }
  }
};

/// Strings, each in a heap block of its exact size so that any read past its NUL is caught,
/// with a null-terminated vector of pointers to them (an argument vector).
struct ExactStrings {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<char*> pointers;

  explicit ExactStrings(const std::vector<std::string>& strings) {
    for (const std::string& text : strings) {
      blocks.emplace_back(new char[text.size() + 1]);
      memcpy(blocks.back().get(), text.c_str(), text.size() + 1);
      pointers.push_back(blocks.back().get());
    }
    pointers.push_back(nullptr);
  }
};

/// The input cut at every NUL byte: n NUL bytes give n + 1 pieces.
inline std::vector<std::string> split_at_nul(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  return pieces;
}

/// First offset of `pattern` in `text`, by comparing at every offset in turn; npos when none.
inline size_t plain_find(std::string_view text, std::string_view pattern) {
  if (text.size() < pattern.size()) return std::string_view::npos;
  for (size_t at = 0; at + pattern.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < pattern.size() && text[at + i] == pattern[i])
      ++i;
    if (i == pattern.size()) return at;
  }
  return std::string_view::npos;
}

/// Last offset of `pattern` in `text`, comparing at every offset from the end; npos when none,
/// text.size() for the empty pattern.
inline size_t plain_find_last(std::string_view text, std::string_view pattern) {
  if (text.size() < pattern.size()) return std::string_view::npos;
  for (size_t at = text.size() - pattern.size() + 1; at-- > 0;) {
    if (text.substr(at, pattern.size()) == pattern) return at;
  }
  return std::string_view::npos;
}

}  // namespace fuzz
