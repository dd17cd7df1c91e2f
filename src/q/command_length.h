// The longest command q builds: the substitutions, the edit line and Q_RUNNING's entry all stop
// there.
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
