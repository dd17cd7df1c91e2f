// The base of q: reporting failures, allocating, whole reads and writes, and who owns a command
// string. It depends on nothing else in q but its texts.
//
// Convention for all of src/: it needs no C++ run-time library, since it is also linked
// statically against a small C library with only libstdc++'s headers. So: no exceptions and no
// call that can throw (string_view::substr throws: use the pointer-and-length constructor), no
// RTTI, no iostreams, no std::string or other allocating library types, and no function-local
// static that needs a thread-safe guard (use a namespace-scope value instead).
#pragma once

#include <cstddef>
#include <string_view>

// Reporting. Every failure q reports is one line on standard error, written in one write so
// that it cannot interleave with another process's output: the non-empty parts joined by ": ".

/// Writes the non-empty parts, joined by ": ", and a newline to standard error in one write.
void report(std::string_view first, std::string_view second = {}, std::string_view third = {});
/// Reports as `report` does, then ends the run with status 1.
[[noreturn]] void fail(std::string_view first, std::string_view second = {},
                       std::string_view third = {});
/// Reports `name` and the text of the current errno, then ends the run with status 1.
[[noreturn]] void fail_with_errno(const char* name);
/// Ends the run with status 1 and no message (the end of the edit input says it all).
[[noreturn]] void fail_silently();

// Allocation.

/// Yields a new block of `size` bytes, or reports "malloc" and errno's text and ends the run.
void* alloc_or_die(size_t size);
/// Resizes `block`, or reports "realloc" and errno's text and ends the run.
void* realloc_or_die(void* block, size_t size);

/// A run of bytes on the heap that grows as bytes are added; empty when zero-initialized.
struct ByteBuffer {
  char* data;       ///< the bytes, or null while none were ever added
  size_t size;      ///< bytes in use
  size_t capacity;  ///< bytes allocated
};

/// Makes room for `more` bytes after those in use, growing by doubling; ends the run as
/// realloc_or_die does.
void reserve_bytes(ByteBuffer& buffer, size_t more);
/// Adds `size` bytes from `from` after those in use.
void append_bytes(ByteBuffer& buffer, const char* from, size_t size);
/// Adds one byte after those in use.
void append_byte(ByteBuffer& buffer, char byte);

/// Reads `fd` to its end, adding every byte to `buffer` (a regular file's size is reserved
/// first); false with errno set on a read error, with the bytes read until then added.
bool read_to_end(int fd, ByteBuffer& buffer);
/// Writes all `size` bytes of `data` to `fd`, however many writes it takes; false with errno set
/// on failure (ENOSPC for a write that wrote nothing).
bool write_all(int fd, const char* data, size_t size);

/// True for the bytes that separate the words of a command line: space and tab.
inline bool is_blank(unsigned char byte) {
  return byte == ' ' || byte == '\t';
}

// Ownership of command strings. The rule: a Command is handed on by value together with its
// ownership, and whoever holds it last releases it (release_command) or hands it on. A command
// either owns its heap block (`owned`, the same address as `text`) or borrows its text (a line
// of the history window, valid until the next scan, or a caller's string).

/// A command string and, when it owns it, the block to free.
struct Command {
  const char* text;  ///< the command, NUL-terminated; null for no command
  char* owned;       ///< the block that holds `text` when the command owns it, else null
};

/// A command that borrows `text`.
inline Command borrowed_command(const char* text) {
  return {text, nullptr};
}
/// A command that owns `block`, a heap block from alloc_or_die or realloc_or_die.
inline Command owned_command(char* block) {
  return {block, block};
}
/// Frees what `command` owns and leaves it empty.
void release_command(Command& command);
