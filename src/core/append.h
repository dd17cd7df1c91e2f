// Appending one whole line to a file that others append to as well: in one write, so that no
// other line lands inside it, and taken back when only part of it reached the file.
#pragma once

#include <cstddef>

// Waiting for another process to finish the line it appends: attempts, and the pause of each.
constexpr int kUnfinishedLineChecks = 100;
constexpr unsigned kUnfinishedLinePauseMicroseconds = 1000;

/// Sleeps for about `microseconds` (to the millisecond where the system has no nanosleep).
void pause_for(unsigned microseconds);
/// Waits for a write to `fd` that is in progress, where the system can tell (Linux); elsewhere
/// returns at once.
void wait_for_write_in_progress(int fd);
/// Lets a process that appends to `fd` get on with it before the next look at the file: waits
/// for a write in progress, then pauses for `microseconds`.
void pause_for_writer(int fd, unsigned microseconds);
/// Writes all of `data` at the end of `fd` (opened with O_APPEND); false with errno set on
/// failure (EFBIG past the file size limit), after taking back the part that reached the file
/// when nothing came after it. Signals that would end the run wait until then.
bool write_at_end(int fd, const char* data, size_t size);
/// True when the file's last byte is not a newline and no other process is finishing that line.
bool file_ends_inside_line(int fd);
/// Appends the `length` bytes at `block + 1` and a newline in one write, with a newline before
/// them where the file ends inside a line that nobody finishes; `block` has `length + 2` bytes,
/// and the first and last are overwritten. False with errno set on failure, as write_at_end.
bool append_line(int fd, char* block, size_t length);
