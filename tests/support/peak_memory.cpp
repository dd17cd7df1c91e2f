// Runs a program as its child and writes the child's peak resident memory, in kilobytes, to a
// file; exits with the child's status. The child is forked from this small process, so that its
// peak is its own and not that of a large test process it would otherwise be copied from.
// Usage: peak_memory OUTPUT PROGRAM ARGV0 [ARGUMENT...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 4) return 125;
  const pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execv(argv[2], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 125;
  FILE* output = fopen(argv[1], "w");
  if (output == nullptr || fprintf(output, "%ld\n", usage.ru_maxrss) < 0 || fclose(output) != 0)
    return 125;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
