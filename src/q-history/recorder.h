// q-history record --serve: a recorder that one interactive shell starts once and feeds each line
// it keeps, so that the shell starts no process per line. The shell and the recorder meet at two
// FIFOs in a private folder: the shell writes each request to `in` and reads the reply from
// `out`, opening both for the one exchange only, so that nothing it runs inherits them.
//
// A request is nine fields, each ended by a NUL byte: a sequence number that the reply repeats;
// `1` when messages are to be held back; the values of history, Q_HISTORY, Q_SECRETS,
// XDG_CONFIG_HOME and HOME as the shell exports them (empty when it does not); the shell's umask
// in octal; and the entry: as bash's `history 1` lists it, or, for a recorder started with
// --serve-lines, the line itself. The reply is the sequence number, a status and a mark, a
// newline, then the line when the mark is `=`, and a NUL byte.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "core/base.h"
#include "core/environment.h"

/// One request as the shell sent it; each field views bytes that a NUL ends.
struct RecorderRequest {
  std::string_view sequence;     ///< echoed in the reply
  std::string_view quiet;        ///< `1`: messages are held back
  std::string_view history;      ///< $history, when exported
  std::string_view q_history;    ///< $Q_HISTORY, when exported
  std::string_view secrets;      ///< $Q_SECRETS, when exported
  std::string_view config_home;  ///< $XDG_CONFIG_HOME, when exported
  std::string_view home;         ///< $HOME, when exported
  std::string_view umask;        ///< as the umask builtin prints it
  std::string_view entry;        ///< the listing or the line, as the recorder's form says
};

/// How a recorder's requests carry the entry: as bash's `history 1` lists it (bash cannot read
/// an entry into a variable without a subshell), or as the line itself, which a shell that
/// hands its hooks the line sends.
enum class EntryForm : unsigned char { kListing, kLine };

/// The reply's status for a listing that is no entry of bash's: the shell records nothing.
constexpr char kNotAnEntry = 'n';
/// The reply's status for a request the recorder cannot take (a bad umask): the shell stops
/// using the recorder.
constexpr char kBadRequest = 'e';
/// The reply's status for a file or a words file named relative to the shell's working folder,
/// which the recorder does not share: the shell records this line itself.
constexpr char kShellRecords = 'r';
/// Longest line the reply carries back: the most that the shell's 32,000 characters of
/// Q_RUNNING take in UTF-8.
constexpr size_t kLongestRepliedLine = 128000;

/// Parses the whole request at the start of `input` into `request`; yields the bytes it takes,
/// or 0 while `input` holds no whole request yet.
size_t parse_recorder_request(std::string_view input, RecorderRequest& request);
/// The command line of `listing` as bash's `history 1` lists an entry with HISTTIMEFORMAT unset
/// (blanks, the number, a mark, a blank, the line), newlines at the end dropped as a command
/// substitution drops them; false when it is not listed so.
bool line_of_listing(std::string_view listing, std::string_view& line);
/// The mask of `text`, octal digits and perhaps a newline after them; false for anything else.
bool parse_umask(std::string_view text, mode_t& mask);
/// The environment that `q-history record`, started by the shell, would read for `request`.
Environment environment_of_request(const RecorderRequest& request);
/// True when the history file or the words file of `environment` is named relative to the
/// working folder.
bool names_relative_file(const Environment& environment);
/// Adds the reply to `sequence` to `reply`: the status, then `line` when `send_line` holds.
void append_reply(ByteBuffer& reply, std::string_view sequence, char status, bool send_line,
                  std::string_view line);
/// Handles one request whose entry has `form`: records its line as `q-history record` would
/// (given the line itself as its argument, in the line form), with the messages that that
/// reports on standard error, and adds the reply to `reply`; the line goes back only in the
/// listing form, whose shell has not read it yet.
void answer_request(const RecorderRequest& request, EntryForm form, ByteBuffer& reply);
/// q-history record with its arguments after the subcommand's name: `--serve` or
/// `--serve-lines` and a process id leave a recorder (serve_shell); anything else is
/// run_record's.
int run_record_command(int argc, char** argv, const Environment& environment);
/// q-history record --serve PID (or --serve-lines PID, for entries of `form` kLine): makes the
/// private folder and its FIFOs, prints the recorder's process id and the folder on a line, and
/// leaves a recorder behind that answers requests until process PID ends, then removes the
/// folder; yields the exit status.
int serve_shell(const char* pid_text, EntryForm form);
