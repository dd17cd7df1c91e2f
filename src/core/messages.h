// Every text that q and q-history report, in one place: each is a part of a line that `report`
// writes, or a usage or help text. tests/layout_test.cpp finds a text reported from elsewhere.
#pragma once

#include <string_view>

namespace message {

constexpr std::string_view kEmptyProgramName = "empty program name";
constexpr std::string_view kHistoryNotSet = "$history not set";
constexpr std::string_view kCommandNotMatched = "command not matched";
constexpr std::string_view kCommandTooLong = "command too long";
constexpr std::string_view kRunningTooLong = "Q_RUNNING too long";
constexpr std::string_view kCommandHoldsNewline = "command holds a newline";
// Before the command in its visible form.
constexpr std::string_view kCommandHoldsControl = "command holds control characters";
constexpr std::string_view kEditLineHoldsControl = "edit line holds a control character; not used";
// After the history's path.
constexpr std::string_view kNotARegularFile = "not a regular file";
constexpr std::string_view kShrankWhileRead = "shrank while being read";
constexpr std::string_view kOwnedByAnotherUser = "owned by another user; not used";
constexpr std::string_view kWritableByOthers = "writable by other users; not used";
constexpr std::string_view kInAFolderOthersCanWrite =
    "in a folder that other users can write; not used";
constexpr std::string_view kInAFolderOwnedByAnother = "in a folder owned by another user; not used";
constexpr std::string_view kThroughALinkOfAnother =
    "through a link owned by another user; not used";
constexpr std::string_view kCommandNotRecorded = "command not recorded";  // then errno's text
constexpr std::string_view kNotEmptyNothingImported = "not empty, nothing imported";
// A line left out because it holds a secret: "not recorded: the line holds KIND".
constexpr std::string_view kNotRecorded = "not recorded";
constexpr std::string_view kLineHolds = "the line holds ";
// q-history's usage and help, and what goes before the problem with its arguments.
constexpr std::string_view kHistoryTool = "q-history";
constexpr std::string_view kNoSuchSubcommand = "no such subcommand";
constexpr std::string_view kHistoryToolUsage =
    "usage: q-history record [-- LINE | --serve PID | --serve-lines PID]\n"
    "       q-history import [--if-missing] [--multiline-entries] bash|zsh|fish [FILE]\n"
    "       q-history forget [--yes | --list] [--secrets | WORD...]\n"
    "       q-history --help | --version\n";
constexpr std::string_view kHistoryToolHelp =
    "\n"
    "q-history keeps q's history file ($history, else $Q_HISTORY) for the shell files.\n"
    "  record               append the command line on standard input (or LINE) as one\n"
    "                       line\n"
    "    --serve PID        leave a recorder for the bash of process PID (q.bash starts\n"
    "                       it): prints its process id and folder\n"
    "  import bash|zsh|fish fill q's missing or empty history with the shell's own history\n"
    "                       FILE, oldest first\n"
    "    --if-missing       only when q's history is missing; silent when it is not\n"
    "    --multiline-entries  bash with HISTTIMEFORMAT set: the lines after each timestamp\n"
    "                       are one entry\n"
    "  forget               remove the lines that hold every WORD; with no WORD on a\n"
    "                       terminal, ask for them without showing them (for secrets)\n"
    "    --secrets          remove the lines that hold a secret instead\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "Exit status: 0 done, 1 refused or nothing done, 2 usage. See q-history(1).\n";
constexpr std::string_view kRecordUsage =
    "usage: q-history record [-- LINE | --serve PID | --serve-lines PID]";
constexpr std::string_view kImportUsage =
    "usage: q-history import [--if-missing] [--multiline-entries] bash|zsh|fish [FILE]";
// q-history forget.
constexpr std::string_view kForget = "q-history forget";
constexpr const char* kNoSuchOption = "no such option";
constexpr const char* kForgetOneMode = "--yes and --list do not go together";
constexpr const char* kForgetNoWords = "no words given";
constexpr const char* kForgetEmptyWord = "an empty word would match every line";
constexpr const char* kForgetSecretsNoWords = "--secrets takes no words";
constexpr std::string_view kForgetUsage =
    "usage: q-history forget [--yes | --list] [--secrets | WORD...]";
constexpr std::string_view kForgetNoLineMatches = "no line holds every word; nothing removed";
constexpr std::string_view kForgetShownControl = "control characters are shown as ^X and \\xNN";
constexpr std::string_view kForgetOneLineMatches = "line holds every word";
constexpr std::string_view kForgetLinesMatch = "lines hold every word";
constexpr std::string_view kForgetNoSecretLine = "no line holds a secret; nothing removed";
constexpr std::string_view kForgetOneSecretLine = "line holds a secret";
constexpr std::string_view kForgetSecretLines = "lines hold a secret";
constexpr std::string_view kForgetQuestion = "Remove them from the history? [y/N] ";
constexpr std::string_view kForgetWordsPrompt = "Words to forget (not shown): ";
constexpr std::string_view kForgetNotATerminal =
    "nothing removed: standard input is not a terminal (--yes removes them)";
constexpr std::string_view kForgetDeclined = "nothing removed";
constexpr std::string_view kForgetOneLineRemoved = "line removed";
constexpr std::string_view kForgetLinesRemoved = "lines removed";
// After the history's path, when forget leaves the file as it was.
constexpr std::string_view kForgetIsALink =
    "a symbolic link; nothing removed (set the history to the file it names)";
constexpr std::string_view kForgetOtherLinks =
    "has other hard links, which would keep the lines; nothing removed";
constexpr std::string_view kForgetReplaced = "replaced by another file meanwhile; nothing removed";
constexpr std::string_view kForgetNothingRemoved = "nothing removed";  // after what failed
constexpr std::string_view kForgetWriterLeft =
    "lines removed, but a process still holds the old file open: what it writes now is lost";
constexpr std::string_view kForgetCarryOverFailed =
    "lines removed, but lines appended meanwhile may be missing";  // then errno's text
// What failed, before errno's text.
constexpr const char* kMalloc = "malloc";
constexpr const char* kRealloc = "realloc";
constexpr const char* kStandardOutput = "stdout";
constexpr const char* kStandardInput = "stdin";
// q-history import's count: "q: N commands imported from FILE".
constexpr std::string_view kImportedPrefix = "q: ";
constexpr std::string_view kImportedFrom = " commands imported from ";
constexpr std::string_view kNoHistoryFile = "no history file";
// After the count, when lines were left out: " (N left out: they hold secrets)".
constexpr std::string_view kLeftOutBefore = " (";
constexpr std::string_view kLeftOutAfter = " left out: they hold secrets)";

}  // namespace message
