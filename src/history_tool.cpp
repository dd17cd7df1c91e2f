// The subcommands of q-history and its own options.
#include "history_tool.h"

#include <cstdio>
#include <cstring>

#include "base.h"
#include "forget.h"
#include "import.h"
#include "record.h"

#ifndef Q_VERSION
#define Q_VERSION "unknown"
#endif

namespace {

constexpr char kUsage[] =
    "usage: q-history record\n"
    "       q-history import [--if-missing] [--multiline-entries] bash|zsh|fish [FILE]\n"
    "       q-history forget [--yes | --list] WORD...\n"
    "       q-history --help | --version\n";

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
  if (argc < 2) return usage_error();
  const char* const name = argv[1];
  if (strcmp(name, "--help") == 0) {
    fputs(kUsage, stdout);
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
