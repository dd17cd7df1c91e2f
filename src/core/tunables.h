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

// q-history forget: the first room for the lines it finds (doubling), the bytes of an answer it
// looks at, and the room for a line that gives a count.
constexpr size_t kFirstForgottenLinesCapacity = 16;
constexpr size_t kForgetAnswerRoom = 8;
constexpr size_t kForgetCountRoom = 64;
// The lines forget shows go to standard error through a block of this size; the kept ranges of
// the history go to the new file this many at a time.
constexpr size_t kErrorOutputRoom = 65536;
constexpr size_t kKeptRangesPerWrite = 512;
// A kept range at least this long is copied by the kernel from file to file, where it can.
constexpr size_t kCopyInKernelFrom = 65536;
// Carrying over the lines that other processes append while the history is rewritten: the bytes
// copied at a time, and, where the system cannot tell whether a process still holds the old
// file open for writing, how many looks, each after a pause, must find it unchanged before it is
// left. There a writer that opened the old file before the rename and writes only after the last
// look is missed; the looks make that window this long.
constexpr size_t kCarryChunk = size_t{1} << 20;
constexpr int kCarrySettleChecks = 5;
constexpr unsigned kCarrySettlePauseMicroseconds = 2000;
// Writers that hold the old file open, or keep appending to it, are waited for this long at
// most.
constexpr unsigned kCarryLongestWaitMilliseconds = 2000;
// The temporary file's name: "." and at most this much of the history's name, then a suffix
// with the process id and an attempt number, within the room and the attempts given.
constexpr size_t kTempNameLeafRoom = 200;
constexpr size_t kTempNameRoom = kTempNameLeafRoom + 64;
constexpr unsigned kTempNameAttempts = 100;
// How often forget opens the history again when another rewrite replaced it meanwhile.
constexpr int kForgetReopenAttempts = 5;
