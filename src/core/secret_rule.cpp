// Loading the secret rule: the switch in the environment and the file of the user's own words.
#include "core/secret_rule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/trust.h"

char* own_words_path(const char* config_home, const char* home) {
  const char* base = config_home;
  const char* below = "/q/secrets";
  if (base == nullptr || base[0] != '/') {
    if (home == nullptr || home[0] == '\0') return nullptr;
    base = home;
    below = "/.config/q/secrets";
  }
  const size_t base_size = strlen(base);
  const size_t below_size = strlen(below);
  char* path = static_cast<char*>(alloc_or_die(base_size + below_size + 1));
  memcpy(path, base, base_size);
  memcpy(path + base_size, below, below_size + 1);
  return path;
}

bool detector_on(const char* setting) {
  return setting == nullptr || strcmp(setting, "off") != 0;
}

namespace {

// The whole of the open file `fd` into `into`; ends the run on a read error.
void read_all(int fd, const char* path, ByteBuffer& into) {
  for (;;) {
    reserve_bytes(into, 4096);
    const ssize_t got = read(fd, into.data + into.size, into.capacity - into.size);
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      fail_with_errno(path);
    }
    into.size += static_cast<size_t>(got);
  }
}

}  // namespace

LoadedSecretRule load_secret_rule(const Environment& environment) {
  LoadedSecretRule loaded{{detector_on(environment.secrets), {}}, {}};
  char* const path = own_words_path(environment.config_home, environment.home);
  if (path == nullptr) return loaded;
  // Most users have no such file: one look, and no walk under the trust rule.
  struct stat info;
  if (stat(path, &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    free(path);
    return loaded;
  }
  WalkFailure failure{};
  const int fd = open_trusted_regular_file(path, O_RDONLY | O_NONBLOCK, nullptr, failure);
  if (fd < 0) {
    // Removed since the look: no words.
    if (failure.refusal.empty() && (failure.error == ENOENT || failure.error == ENOTDIR)) {
      free(path);
      return loaded;
    }
    fail_walk(path, failure);
  }
  read_all(fd, path, loaded.words);
  close(fd);
  free(path);
  loaded.rule.words.text = {loaded.words.data, loaded.words.size};
  return loaded;
}
