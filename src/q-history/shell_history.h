// Readers of the shells' own history files. Each reads the file's bytes in one pass, in time
// and memory linear in their length, and hands on the entries as the shell itself reads them,
// oldest first; each reader does no I/O.
#pragma once

#include <cstddef>
#include <string_view>

/// Where a reader hands each entry; the bytes are valid only during the call.
struct EntrySink {
  void (*take)(void* context, std::string_view entry);  ///< called once for each entry
  void* context;                                        ///< handed to `take`
};

/// bash: a line each (a CR before the newline dropped, a NUL ending it), less empty lines and
/// timestamps (`#` and a digit), and less an unterminated last line; with `multiline_entries` and
/// a timestamp first, the lines after each timestamp make one entry, joined by newlines.
void read_bash_history(std::string_view file, bool multiline_entries, EntrySink sink);
/// zsh: a line each, plain or `: start:elapsed;command`, lines ending in a backslash continued
/// on the next, metafied bytes (0x83, then the byte xor 32) decoded.
void read_zsh_history(std::string_view file, EntrySink sink);
/// fish: the command of each `- cmd:` item, escapes decoded, each command once where it was last
/// used; items fish cannot decode are passed over, and a last line without its newline is unread.
void read_fish_history(std::string_view file, EntrySink sink);
