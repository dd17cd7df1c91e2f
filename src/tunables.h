// Every size and limit that shapes how q runs, named together.
#pragma once

#include <cstddef>

/// The longest command q builds: the longest single argument Linux passes to a program.
constexpr size_t kMaxCommandLength = 131071;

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
