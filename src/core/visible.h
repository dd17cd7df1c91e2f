// What the terminal shows of a command: control bytes, which a terminal acts on instead of
// showing, can make a command look like another. Where q shows or prints such a command on a
// terminal, a notice after it shows each of them in caret form.
#pragma once

#include <cstddef>
#include <string_view>

/// True when `command` holds a byte below 0x20 other than the tab, or 0x7f.
bool holds_control_characters(std::string_view command);
/// Writes `command` to `out` with each such byte in caret form (ESC as ^[, CR as ^M, 0x7f as ^?;
/// every other byte as it is); `out` has room for twice command.size() bytes. Yields the size.
size_t write_caret_form(std::string_view command, char* out);
/// When `command` holds control characters and `is_terminal`, writes one line to `descriptor`,
/// in one write, that says so and shows the command in caret form.
void notice_control_characters(int descriptor, bool is_terminal, std::string_view command);
/// notice_control_characters on `descriptor` when it is a terminal (asked only for a command
/// that holds control characters).
void notice_control_characters_on(int descriptor, std::string_view command);
