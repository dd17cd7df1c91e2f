// Every size and limit that shapes how q runs, named together.
#pragma once

#include <climits>
#include <cstddef>

// The longest command q builds, chosen at compile time. The command goes to the shell as one
// argument. Linux bounds each argument (MAX_ARG_STRLEN, 32 pages, its NUL included): one byte
// less. Other systems bound only the arguments and the environment together (ARG_MAX): half of
// that, the rest left for the environment, and never more than Linux's bound, so that q takes
// the same commands everywhere. A system that states no fixed ARG_MAX (POSIX lets it omit one
// that varies) is taken to allow that much; the shell's start then reports any shortfall.
constexpr size_t kLinuxLongestArgument = 131071;
#if defined(__linux__) || !defined(ARG_MAX)
constexpr size_t kMaxCommandLength = kLinuxLongestArgument;
#else
constexpr size_t kMaxCommandLength =
    ARG_MAX / 2 < kLinuxLongestArgument ? ARG_MAX / 2 : kLinuxLongestArgument;
#endif

// The history is read from its end backwards. The first read is small, since most runs want one
// of the newest lines; later ones grow by four up to a size that stays in the processor's cache
// while it is searched.
constexpr size_t kFirstChunk = 16384;
constexpr size_t kLargestChunk = 262144;
constexpr size_t kChunkGrowth = 4;

// A byte search over a long range goes a window at a time, so that its cost follows the distance
// to the byte; the window doubles while nothing is found, up to the largest.
constexpr size_t kFirstByteWindow = 4096;
constexpr size_t kLargestByteWindow = size_t{1} << 20;

// Waiting for another process to finish the line it appends: attempts, and the pause of each.
constexpr int kUnfinishedLineChecks = 100;
constexpr unsigned kUnfinishedLinePauseMicroseconds = 1000;

// The edit line: the first size of an edited command's buffer, and the terminal's tab width.
constexpr size_t kFirstEditCapacity = 1024;
constexpr size_t kTabWidth = 8;

// The table of commands passed over starts with this many slots (a power of two), and doubles.
constexpr size_t kFirstCommandSetCapacity = 16;

// q-history record reads its line into a block of this size at first, which doubles.
constexpr size_t kFirstRecordCapacity = 4096;
// The reader of fish's history finds each command in a table of this many slots at first (a
// power of two), which doubles once half full.
constexpr size_t kFirstFishTableSize = 1024;

// The walk to a file under the trust rule: links followed, and second looks at a name that
// changed on the way, before it gives up with ELOOP (as many links as Linux follows); the first
// room for the folders it holds open, which doubles; the first room for a link's target.
constexpr int kMostWalkResolutions = 40;
constexpr size_t kFirstWalkDepth = 16;
constexpr size_t kFirstLinkTargetSize = 256;
