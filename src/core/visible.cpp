// The visible form of a command, and the notice after a command that holds control characters.
#include "core/visible.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/base.h"
#include "core/messages.h"

namespace {

bool is_c0_control(unsigned char byte) {
  return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

// The code point of the well-formed UTF-8 sequence at the start of [at, end), and its length in
// `size`; 0 in `size` when the bytes there form none (a stray or cut-short sequence, an overlong
// form, a surrogate, a value past U+10FFFF).
unsigned decode_utf8(const unsigned char* at, const unsigned char* end, size_t* size) {
  *size = 0;
  const unsigned lead = at[0];
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (size_t(end - at) < length || at[1] < low || at[1] > high) return 0;
  unsigned code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (at[i] & 0x3F);
  }
  *size = length;
  return code;
}

// The C1 controls, which steer a terminal as ESC sequences do, and the marks, embeddings,
// overrides and isolates that change the order in which a line's text is shown.
bool is_hidden_code_point(unsigned code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// How many bytes at the start of [at, end) (a byte from 0x80 up) go out as \xNN: those of a
// hidden code point, a stray byte 0x80-0x9F, or none; `whole` gets the length of the run the
// rule looks at, which is left as it is when nothing is escaped.
size_t escaped_bytes(const unsigned char* at, const unsigned char* end, size_t* whole) {
  size_t size = 0;
  const unsigned code = decode_utf8(at, end, &size);
  if (size == 0) {
    *whole = 1;
    return at[0] <= 0x9F ? 1 : 0;
  }
  *whole = size;
  return is_hidden_code_point(code) ? size : 0;
}

char* put_hex(char* out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  *out++ = '\\';
  *out++ = 'x';
  *out++ = kDigits[byte >> 4];
  *out++ = kDigits[byte & 0xF];
  return out;
}

bool is_terminal(FILE* stream) {
  if (stream == nullptr) return false;
  const int descriptor = fileno(stream);
  return descriptor >= 0 && isatty(descriptor) == 1;
}

// The notice line, without its newline, at `out`; yields its size. `out` has room for
// notice_size_bound(command.size()) bytes.
size_t write_notice(std::string_view command, char* out) {
  const std::string_view intro = message::kCommandHoldsControl;
  memcpy(out, intro.data(), intro.size());
  size_t size = intro.size();
  out[size++] = ':';
  out[size++] = ' ';
  return size + write_visible_form(command, out + size);
}

size_t notice_size_bound(size_t size) {
  return message::kCommandHoldsControl.size() + 2 + visible_size_bound(size);
}

// True when one of the eight bytes at `at` is other than printable ASCII: below the space (the
// tab too), DEL, or from 0x80 up. Each test marks a byte's high bit without carries that could
// hide one, so that no such byte is missed.
bool holds_other_than_printable(const unsigned char* at) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  uint64_t word = 0;
  memcpy(&word, at, sizeof word);
  const uint64_t below_space = (word - kOnes * ' ') & ~word & kHighBits;
  const uint64_t from_del = ((word + kOnes * (0x80 - 0x7f)) | word) & kHighBits;
  return (below_space | from_del) != 0;
}

}  // namespace

bool holds_control_characters(std::string_view command) {
  const auto* at = reinterpret_cast<const unsigned char*>(command.data());
  const auto* const end = at + command.size();
  while (at < end) {
    // Printable ASCII, nearly every byte of a command, goes eight bytes at a time.
    if (end - at >= 8 && !holds_other_than_printable(at)) {
      at += 8;
      continue;
    }
    const unsigned char byte = *at;
    if (byte < 0x80) {
      if (is_c0_control(byte)) return true;
      ++at;
      continue;
    }
    size_t whole = 0;
    if (escaped_bytes(at, end, &whole) > 0) return true;
    at += whole;
  }
  return false;
}

size_t write_visible_form(std::string_view command, char* out) {
  char* const start = out;
  const auto* at = reinterpret_cast<const unsigned char*>(command.data());
  const auto* const end = at + command.size();
  while (at < end) {
    const unsigned char byte = *at;
    if (byte < 0x80) {
      if (is_c0_control(byte)) {
        *out++ = '^';
        // ^@ to ^_ for the bytes below 0x20, and ^? for 0x7f: the byte with its bit 0x40 flipped.
        *out++ = static_cast<char>(byte ^ 0x40);
      } else {
        *out++ = static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    size_t whole = 0;
    const size_t escaped = escaped_bytes(at, end, &whole);
    for (size_t i = 0; i < escaped; ++i)
      out = put_hex(out, at[i]);
    if (escaped == 0) {
      memcpy(out, at, whole);
      out += whole;
    }
    at += whole;
  }
  return size_t(out - start);
}

void notice_control_characters(int descriptor, bool is_terminal, std::string_view command) {
  if (!is_terminal || !holds_control_characters(command)) return;
  char* line = static_cast<char*>(alloc_or_die(notice_size_bound(command.size()) + 1));
  size_t size = write_notice(command, line);
  line[size++] = '\n';
  // One write, so that the line cannot interleave with another process's output.
  ssize_t unused = write(descriptor, line, size);
  (void)unused;
  free(line);
}

bool show_command(FILE* stream, const char* command, FILE* notice_stream) {
  const std::string_view bytes(command);
  // The common case costs one scan: a terminal is asked about only for a command that needs it.
  const bool holds = holds_control_characters(bytes);
  const bool visible = holds && is_terminal(stream);
  const bool noticed = holds && is_terminal(notice_stream);
  if (!visible) {
    if (fprintf(stream, "%s\n", command) < 0 || fflush(stream) != 0) return false;
    if (noticed) {
      fflush(notice_stream);
      notice_control_characters(fileno(notice_stream), true, bytes);
    }
    return true;
  }
  const bool together = noticed && notice_stream == stream;
  char* lines = static_cast<char*>(alloc_or_die(
      visible_size_bound(bytes.size()) + 1 + (together ? notice_size_bound(bytes.size()) + 1 : 0)));
  size_t size = write_visible_form(bytes, lines);
  lines[size++] = '\n';
  if (together) {
    size += write_notice(bytes, lines + size);
    lines[size++] = '\n';
  }
  const bool written = fflush(stream) == 0 && write_all(fileno(stream), lines, size);
  free(lines);
  if (noticed && !together) {
    fflush(notice_stream);
    notice_control_characters(fileno(notice_stream), true, bytes);
  }
  return written;
}
