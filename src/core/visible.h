// What the terminal shows of a command. A terminal acts on some bytes instead of showing them:
// control characters move the cursor, hide text or reorder it, so that a command can look like
// another. On a terminal, q and q-history write a command in its visible form instead, in which
// each such byte stands as printable text, and say so on a line of its own after it. Elsewhere
// (pipes, files) the command goes out as its bytes.
//
// The rule, for bytes and for UTF-8:
//   - a C0 control other than the tab, and DEL: in caret form, as `cat -v` writes it (ESC as ^[,
//     CR as ^M, DEL as ^?);
//   - a byte 0x80-0x9F outside a well-formed UTF-8 sequence, a C1 control U+0080-U+009F, and the
//     direction controls U+061C, U+200E, U+200F, U+202A-U+202E and U+2066-U+2069: each byte as
//     \xNN, with upper-case hexadecimal digits;
//   - everything else as it is: the tab, printable ASCII, every other well-formed UTF-8 sequence,
//     and the bytes of ill-formed UTF-8 from 0xA0 up, which a terminal shows as a replacement
//     character and which hide nothing.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

/// True when `command` holds a byte or code point that the rule above does not leave as it is.
bool holds_control_characters(std::string_view command);
/// The largest size write_visible_form writes for `size` bytes.
constexpr size_t visible_size_bound(size_t size) {
  return 4 * size;
}
/// Writes the visible form of `command` to `out`, which has room for
/// visible_size_bound(command.size()) bytes; yields the size written.
size_t write_visible_form(std::string_view command, char* out);
/// When `command` holds control characters and `is_terminal`, writes one line to `descriptor`,
/// in one write, that says so and shows the command in its visible form.
void notice_control_characters(int descriptor, bool is_terminal, std::string_view command);
/// Writes `command` and a newline to `stream`, then flushes it: where the stream is a terminal
/// and the command holds control characters, in its visible form, else as its bytes. When
/// `notice_stream` (may be null) is a terminal and the command holds control characters, the
/// notice follows there; on the same stream, the two lines go out in one write. False when the
/// command could not be written (errno tells why).
bool show_command(FILE* stream, const char* command, FILE* notice_stream);
