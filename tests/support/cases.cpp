#include "cases.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

std::vector<UnusableHistory> unusable_histories(const TempDir& dir) {
  const std::string fifo = dir.file("fifo");
  const std::string folder = dir.file("folder");
  if (mkfifo(fifo.c_str(), 0600) != 0 || mkdir(folder.c_str(), 0700) != 0)
    throw std::runtime_error("cannot make a FIFO and a folder in " + dir.path);
  const std::string missing = dir.file("missing");
  return {
      {std::nullopt, "$history not set\n"},
      {"", "$history not set\n"},
      {missing, missing + ": " + strerror(ENOENT) + "\n"},
      {folder, folder + ": " + strerror(EISDIR) + "\n"},
      {fifo, fifo + ": not a regular file\n"},
      {"/dev/zero", "/dev/zero: not a regular file\n"},
      {"/dev/null", "/dev/null: not a regular file\n"},
  };
}

const std::vector<EndOfEditInput> kEndsOfEditInput = {
    {"first character", "ls -l\n", "", "ls -l\n"},
    {"middle", "ls -l\n", "  x", "ls -l\n"},
    {"after the command character", "ls -l\n", "q", "ls -l\n"},
    {"in a space run", "a\tb\n", "   ", "a\tb\n"},
    {"inserting", "ls\n", "^ab", "ls\n"},
    {"past the end", "ls\n", "   -l", "ls\n"},
    {"after an edit", "ls\n", "x\n", "ls\nxs\n"},
    {"after going back", "ls one\nls two\n", "q\n", "ls two\nls one\n"},
    {"an empty command", "\n", "", "\n"},
};
