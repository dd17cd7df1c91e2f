// q: re-run, rewrite, edit or print a command from the shell history file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

/// One `old:new` argument, split in place at its first colon.
struct Substitution {
  char* old_text;        ///< text before the first colon; may be empty
  char* new_text;        ///< text after the run of colons; may be empty or hold colons
  int32_t repeat_count;  ///< colons right after the first; applied repeat_count + 1 times
};

/// The history file and the scan over it: the file is read from its end backwards, a chunk at a
/// time, into one block that is reused (a NUL sentinel, then the window of the file in memory).
struct HistoryBuffer {
  int file;               ///< descriptor of the history file, -1 until loaded and after the append
  char* text;             ///< first byte of the window, right after the sentinel; null until loaded
  char* cursor;           ///< always on a NUL; lines not yet scanned end before it
  const char* path;       ///< the value of `history`, used in diagnostics
  size_t capacity;        ///< bytes in the block, sentinel included
  int64_t window_offset;  ///< offset in the file of the byte at `text`; the bytes before are unread
  size_t next_chunk;      ///< bytes that the next older read asks for
  size_t first_chunk;     ///< bytes of the first read from the end; a default when 0 at the load
  size_t largest_chunk;   ///< the size up to which chunks grow; a default when 0 at the load
};

/// One command of a CommandSet: bytes that the set does not own; null in an empty slot.
struct CommandSlot {
  const char* bytes;
  size_t size;
};

/// Commands compared byte for byte: a hash table of `capacity` slots (a power of two, or 0 before
/// the first command), at most half of them taken.
struct CommandSet {
  CommandSlot* slots;
  size_t capacity;
  size_t count;
};

/// The one record of a run.
struct RunState {
  const char* program_name;  ///< last path component of argv[0], in place
  char command_char;         ///< first byte of program_name; marks our own invocations
  bool edit_mode;            ///< show the chosen command and read edit lines
  bool print_mode;           ///< print the final command instead of running it
  Substitution* substitutions;
  char** search_words;
  int32_t search_word_count;
  int32_t substitution_count;
  HistoryBuffer history_buffer;
  const char* running;     ///< the value of Q_RUNNING, null when it is not set
  CommandSet passed_over;  ///< chosen commands that selection passes over
};

/// The longest command q builds: the longest single argument Linux passes to a program.
constexpr size_t kMaxCommandLength = 131071;

/// What one edit pass, or a whole review, ends with; only a pass ends with not_used (an edit
/// line that held a control character).
enum class ReviewOutcome { accept, go_back, edited, not_used };

/// An edit pass's outcome; `command` is the accepted or edited command (null on go-back).
struct ReviewResult {
  ReviewOutcome outcome;
  const char* command;
};

// Invocation and the run loop.

/// Runs q as `main` would: decodes argv, selects, reviews and dispatches; returns the status.
int run_q(int argc, char** argv);
/// Sets program_name, command_char, edit_mode and print_mode from argv[0]; reads no byte past
/// the end of the name.
void decode_program_name(RunState& state, char* first_entry);
/// Splits argv[1..argc) into search words and substitutions, each in command-line order.
void classify_arguments(RunState& state, int argc, char** argv);
/// Yields a new block of `size` bytes, or reports "malloc" through perror and exits with 1.
void* alloc_or_die(size_t size);
/// Writes `message` to standard error in one write and exits with status 1.
[[noreturn]] void die_with_message(std::string_view message);

// The history file.

/// Opens the file named by `history` unless already loaded, taking its size then, and reads back
/// to the newline that ends its newest whole line; exits on any failure.
void load_history(RunState& state);
/// Reads the next older chunk of the file into the window, in front of the unscanned bytes from
/// `text` to `cursor` (which move, with the cursor); returns its size, 0 at the file's start; exits
/// on a read error or when the file has shrunk.
size_t read_older_chunk(HistoryBuffer& history);
/// Appends `command` as one whole line in one write, then closes the file; warns on failure.
void append_history(RunState& state, const char* command);
/// Resizes `block`, or reports "realloc" through perror and exits with 1.
void* realloc_or_die(void* block, size_t size);

// Selection.

/// Yields the next older line that is not a self-invocation and holds the key text, cut in place
/// and valid until the next call; null when none is left. The key text, which every qualifying
/// line holds, is the longest search word, else the first substitution's old text.
char* next_candidate_line(RunState& state);
/// True when `command_char` stands at a command position anywhere in `line`.
bool is_self_invocation(const char* line, char command_char);
/// Offset of the first occurrence of `pattern` in `text`, or npos; the empty pattern is at 0.
size_t find_occurrence(std::string_view text, std::string_view pattern);
/// Offset of the last occurrence of `pattern` in `text`, or npos; the empty pattern is at the end.
size_t find_last_occurrence(std::string_view text, std::string_view pattern);
/// True when every search word occurs in `line`.
bool matches_search_words(const RunState& state, const char* line);
/// The line rewritten by every substitution, or null when an old text is missing; exits with
/// "command too long" when a result would pass kMaxCommandLength.
const char* apply_substitutions(const RunState& state, const char* line);

// The edit line.

/// Runs edit passes from `chosen` until one accepts the command shown last (yielded) or asks to
/// go back; exits with 1 at the end of `in`, and with "command too long" past kMaxCommandLength.
ReviewResult review_command(FILE* in, FILE* out, const char* chosen, char command_char);
/// Shows `shown` on `out`, then applies one edit line read from `in`: accept (yields `shown`),
/// go_back, the edited command in a new buffer, or not_used (yields `shown`) after a notice on
/// `out` when the line held a control byte; exits as review_command does.
ReviewResult apply_edit_line(FILE* in, FILE* out, const char* shown, char command_char);

// Commands passed over.

/// Adds `command`, whose bytes (at a non-null address) must outlive the set, unless it is held.
void add_command(CommandSet& set, std::string_view command);
/// True when the set holds a command equal to `command`.
bool holds_command(const CommandSet& set, std::string_view command);
/// Adds the commands of a Q_RUNNING value (none when null): each is followed by a newline, and
/// bytes after the last newline are one more.
void add_running_commands(CommandSet& set, const char* running);
/// Adds a copy of `command`, which need not outlive the call.
void pass_over_from_now_on(CommandSet& set, const char* command);

// Recording and running.

/// Appends `command` to the history, then prints it (returns 0 or 1) or runs it through the shell
/// (does not return); exits with "Q_RUNNING too long" first where refuse_running_too_long does.
int dispatch_command(RunState& state, const char* command);
/// Exits with "Q_RUNNING too long" when the entry Q_RUNNING=<running>COMMAND\n would pass
/// kMaxCommandLength, in run mode, and in print mode when Q_RUNNING is set.
void refuse_running_too_long(const RunState& state, const char* command);
/// A new environment for the shell that runs `command`: `environment` without its Q_RUNNING
/// entries, then Q_RUNNING=<running>COMMAND\n (`running` may be null).
char** environment_running(char* const* environment, const char* running, const char* command);
/// The part of `path` after its last '/', or `path` itself when it has none.
const char* last_path_component(const char* path);
