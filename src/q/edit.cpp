// The edit line: the shown command is edited column by column by a line typed under it.
#include "q/edit.h"

#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/visible.h"
#include "q/command_length.h"

namespace {

// The first size of an edited command's buffer, and the terminal's tab width.
constexpr size_t kFirstEditCapacity = 1024;
constexpr size_t kTabWidth = 8;

bool is_last_column_of_tab(size_t column) {
  return column % kTabWidth == kTabWidth - 1;
}

size_t next_tab_stop(size_t column) {
  return (column / kTabWidth + 1) * kTabWidth;
}

// The edited command under construction.
ByteBuffer new_edited_command() {
  ByteBuffer edited{};
  reserve_bytes(edited, kFirstEditCapacity);
  return edited;
}

// Adds bytes to the edited command, up to kMaxCommandLength of them. Every byte counts, typed
// NULs included, so that an endless edit line ends the run instead of exhausting memory.
void add_edited(ByteBuffer& edited, const char* bytes, size_t count) {
  if (count > kMaxCommandLength - edited.size) fail(message::kCommandTooLong);
  append_bytes(edited, bytes, count);
}

void add_edited_byte(ByteBuffer& edited, char byte) {
  add_edited(edited, &byte, 1);
}

// The state of one edit pass over the shown command.
struct EditPass {
  FILE* in;
  const char* shown;
  size_t position;  // next shown byte not yet consumed
  size_t end_mark;  // the shown command counts as ending here
  size_t column;    // column of the shown command under the next typed byte
  bool inserting;
  ByteBuffer edited;
};

bool past_the_end(const EditPass& pass) {
  return pass.position >= pass.end_mark;
}

bool shown_is_tab(const EditPass& pass) {
  return pass.shown[pass.position] == '\t';
}

// The next byte of the edit line; the end of input (or a read error) ends the run silently,
// with nothing recorded.
unsigned char read_edit_byte(FILE* in) {
  const int byte = getc(in);
  if (byte == EOF) fail_silently();
  return static_cast<unsigned char>(byte);
}

// A shown tab is consumed only by a byte typed in its last column.
void apply_column_rule(EditPass& pass) {
  if (!shown_is_tab(pass) || is_last_column_of_tab(pass.column)) ++pass.position;
  ++pass.column;
}

// A typed tab copies the shown bytes up to the next tab stop, then pads with a tab.
void apply_typed_tab(EditPass& pass) {
  do {
    if (past_the_end(pass)) {
      add_edited_byte(pass.edited, '\t');
      pass.column = next_tab_stop(pass.column);
    } else {
      const char copied = pass.shown[pass.position++];
      add_edited_byte(pass.edited, copied);
      pass.column = copied == '\t' ? next_tab_stop(pass.column) : pass.column + 1;
    }
  } while (pass.column % kTabWidth != 0);
}

// Spaces typed over a shown tab keep it once they reach its last column. A run cut short by
// another byte turns into spaces in front of the tab; one cut short by the newline leaves the
// tab alone.
void apply_space_run(EditPass& pass) {
  const size_t first = pass.column;
  size_t last = first;
  while (!is_last_column_of_tab(last)) {
    const unsigned char next = read_edit_byte(pass.in);
    if (next != ' ') {
      ungetc(next, pass.in);
      if (next != '\n') {
        for (size_t i = first; i <= last; ++i)
          add_edited_byte(pass.edited, ' ');
      }
      pass.column = last + 1;
      return;
    }
    ++last;
  }
  add_edited_byte(pass.edited, '\t');
  ++pass.position;
  pass.column = last + 1;
}

// One typed byte acting on the shown byte at the position (not inserting, not past the end).
void apply_edit_byte(EditPass& pass, unsigned char typed) {
  const char* shown = pass.shown;
  switch (typed) {
    case ' ':
      if (shown_is_tab(pass)) {
        apply_space_run(pass);
      } else {
        add_edited_byte(pass.edited, shown[pass.position]);
        apply_column_rule(pass);
      }
      return;
    case '\t':
      apply_typed_tab(pass);
      return;
    case '#':
      apply_column_rule(pass);
      return;
    case '%':
      add_edited_byte(pass.edited, ' ');
      apply_column_rule(pass);
      return;
    case '$':
      pass.end_mark = pass.position;
      ++pass.column;
      return;
    case '+':
      add_edited(pass.edited, shown + pass.position, pass.end_mark - pass.position);
      pass.position = pass.end_mark;
      ++pass.column;
      return;
    case '^':
      pass.inserting = true;
      ++pass.column;
      return;
    default:
      add_edited_byte(pass.edited, static_cast<char>(typed));
      apply_column_rule(pass);
      return;
  }
}

// Bytes that a terminal does not show as they are: the escape sequences of arrow and function
// keys start with one. The tab, which has an edit meaning, and the newline, which ends the edit
// line, are not counted.
bool is_control_byte(unsigned char byte) {
  return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f;
}

// True when the edit line is the command character alone. Otherwise the byte after the
// command character is pushed back to be read next; an end of input is met again there.
bool is_go_back_request(FILE* in) {
  const int next = getc(in);
  if (next == '\n') return true;
  if (next != EOF) ungetc(next, in);
  return false;
}

}  // namespace

ReviewResult apply_edit_line(FILE* in, FILE* out, const char* shown, char command_char) {
  // The columns of the edit line count the command's bytes, even where it is shown in its
  // visible form.
  show_command(out, shown, out);
  EditPass pass{in, shown, 0, strlen(shown), 0, false, new_edited_command()};
  bool holds_control_byte = false;
  for (;;) {
    const unsigned char typed = read_edit_byte(in);
    if (pass.column == 0 && typed == static_cast<unsigned char>(command_char) &&
        is_go_back_request(in)) {
      free(pass.edited.data);  // an unused buffer per go-back would add up over a long history
      return {ReviewOutcome::go_back, {nullptr, nullptr}};
    }
    if (typed == '\n') break;
    // The line is still applied as it is read, so that its length is bounded as any other's.
    holds_control_byte = holds_control_byte || is_control_byte(typed);
    if (pass.inserting || past_the_end(pass)) {
      add_edited_byte(pass.edited, static_cast<char>(typed));
      ++pass.column;
    } else {
      apply_edit_byte(pass, typed);
    }
  }
  if (pass.column == 0 || holds_control_byte) free(pass.edited.data);
  if (pass.column == 0) return {ReviewOutcome::accept, borrowed_command(shown)};
  if (holds_control_byte) {
    // On the stream of the edit line, right under it, like the commands shown.
    fprintf(out, "%.*s\n", static_cast<int>(message::kEditLineHoldsControl.size()),
            message::kEditLineHoldsControl.data());
    fflush(out);
    return {ReviewOutcome::not_used, borrowed_command(shown)};
  }
  if (!past_the_end(pass))
    add_edited(pass.edited, shown + pass.position, pass.end_mark - pass.position);
  append_byte(pass.edited, '\0');
  return {ReviewOutcome::edited, owned_command(pass.edited.data)};
}

ReviewResult review_command(FILE* in, FILE* out, Command chosen, char command_char) {
  Command shown = chosen;
  for (;;) {
    const ReviewResult pass = apply_edit_line(in, out, shown.text, command_char);
    if (pass.outcome == ReviewOutcome::not_used) continue;
    if (pass.outcome == ReviewOutcome::accept) return {ReviewOutcome::accept, shown};
    // A command that has been replaced or dropped is never used again; releasing it keeps
    // memory bounded however many edit lines or go-back requests arrive.
    release_command(shown);
    if (pass.outcome == ReviewOutcome::go_back) return pass;
    shown = pass.command;
  }
}
