// The notice after a command that holds control characters.
#include "core/visible.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/base.h"
#include "core/messages.h"

namespace {

bool is_control_character(unsigned char byte) {
  return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

}  // namespace

bool holds_control_characters(std::string_view command) {
  for (const char byte : command) {
    if (is_control_character(static_cast<unsigned char>(byte))) return true;
  }
  return false;
}

size_t write_caret_form(std::string_view command, char* out) {
  size_t size = 0;
  for (const char byte : command) {
    const auto value = static_cast<unsigned char>(byte);
    if (!is_control_character(value)) {
      out[size++] = byte;
      continue;
    }
    out[size++] = '^';
    // ^@ to ^_ for the bytes below 0x20, and ^? for 0x7f: the byte with its bit 0x40 flipped.
    out[size++] = static_cast<char>(value ^ 0x40);
  }
  return size;
}

void notice_control_characters(int descriptor, bool is_terminal, std::string_view command) {
  if (!is_terminal || !holds_control_characters(command)) return;
  const std::string_view intro = message::kCommandHoldsControl;
  char* line = static_cast<char*>(alloc_or_die(intro.size() + 2 + 2 * command.size() + 1));
  memcpy(line, intro.data(), intro.size());
  size_t size = intro.size();
  line[size++] = ':';
  line[size++] = ' ';
  size += write_caret_form(command, line + size);
  line[size++] = '\n';
  // One write, so that the line cannot interleave with another process's output.
  ssize_t unused = write(descriptor, line, size);
  (void)unused;
  free(line);
}

void notice_control_characters_on(int descriptor, std::string_view command) {
  if (!holds_control_characters(command)) return;
  notice_control_characters(descriptor, isatty(descriptor) == 1, command);
}
