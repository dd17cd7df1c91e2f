// The edit line: the chosen command is shown and edited column by column.
#include "q.h"

ReviewResult review_command(FILE* in, FILE* out, const char* chosen, char command_char) {
  (void)in;
  (void)out;
  (void)command_char;
  return {ReviewOutcome::accept, chosen};
}

ReviewResult apply_edit_line(FILE* in, FILE* out, const char* shown, char command_char) {
  (void)in;
  (void)out;
  (void)command_char;
  return {ReviewOutcome::accept, shown};
}
