// Reading a line from the terminal without showing it as it is typed, for words that are
// secrets: the terminal's settings come back however the run ends.
#pragma once

#include <string_view>

#include "core/base.h"

/// Shows `prompt` on standard error once the terminal `fd` has its echo off, then reads one line
/// from it into `line` (only the newline shows), without the newline. The terminal's settings are
/// put back before it returns, at exit, on a signal that ends the run, and while the run is stopped
/// (Ctrl-Z), the echo going off again when it is continued. False, with the line unfinished, at the
/// end of the input or on an error.
bool read_line_unseen(int fd, std::string_view prompt, ByteBuffer& line);
