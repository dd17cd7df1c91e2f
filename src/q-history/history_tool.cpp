// The subcommands of q-history and its own options.
#include "q-history/history_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/base.h"
#include "q-history/forget.h"
#include "q-history/import.h"
#include "q-history/record.h"

#ifndef Q_VERSION
#define Q_VERSION "unknown"
#endif

namespace {

constexpr char kUsage[] =
    "usage: q-history record [-- LINE]\n"
    "       q-history import [--if-missing] [--multiline-entries] bash|zsh|fish [FILE]\n"
    "       q-history forget [--yes | --list] [--secrets | WORD...]\n"
    "       q-history --help | --version\n";

constexpr char kHelpDetails[] =
    "\n"
    "q-history keeps q's history file ($history, else $Q_HISTORY) for the shell files.\n"
    "  record               append the command line on standard input (or LINE) as one\n"
    "                       line\n"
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

struct Subcommand {
  const char* name;
  HistoryToolCommand run;
};

constexpr Subcommand kSubcommands[] = {
    {"record", run_record},
    {"import", run_import},
    {"forget", run_forget},
};

int usage_error() {
  fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int run_history_tool(int argc, char** argv, const Environment& environment) {
  // Started with a standard stream closed, a file opened later would take its place, and a
  // message meant for standard error would land in it.
  int spare = open("/dev/null", O_RDWR);
  while (spare >= 0 && spare <= STDERR_FILENO)
    spare = open("/dev/null", O_RDWR);
  if (spare >= 0) close(spare);
  if (argc < 2) return usage_error();
  const char* const name = argv[1];
  if (strcmp(name, "--help") == 0) {
    fputs(kUsage, stdout);
    fputs(kHelpDetails, stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (strcmp(name, "--version") == 0) {
    fputs("q-history " Q_VERSION "\n", stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  for (const Subcommand& subcommand : kSubcommands) {
    if (strcmp(name, subcommand.name) == 0) return subcommand.run(argc - 2, argv + 2, environment);
  }
  report("q-history", "no such subcommand", name);
  return usage_error();
}
