// The subcommands of q-history and its own options.
#include "q-history/history_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/base.h"
#include "core/messages.h"
#include "q-history/forget.h"
#include "q-history/import.h"
#include "q-history/recorder.h"

#ifndef Q_VERSION
#define Q_VERSION "unknown"
#endif

namespace {

struct Subcommand {
  const char* name;
  HistoryToolCommand run;
};

constexpr Subcommand kSubcommands[] = {
    {"record", run_record_command},
    {"import", run_import},
    {"forget", run_forget},
};

// Writes `text` to `stream`; false when it could not.
bool put_text(std::string_view text, FILE* stream) {
  return fwrite(text.data(), 1, text.size(), stream) == text.size();
}

int usage_error() {
  (void)put_text(message::kHistoryToolUsage, stderr);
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
    (void)put_text(message::kHistoryToolUsage, stdout);
    (void)put_text(message::kHistoryToolHelp, stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (strcmp(name, "--version") == 0) {
    fputs("q-history " Q_VERSION "\n", stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  for (const Subcommand& subcommand : kSubcommands) {
    if (strcmp(name, subcommand.name) == 0) return subcommand.run(argc - 2, argv + 2, environment);
  }
  report(message::kHistoryTool, message::kNoSuchSubcommand, name);
  return usage_error();
}
