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

// The whole of the open file `fd` into `into`; false with errno set on a read error.
bool read_all(int fd, ByteBuffer& into) {
  for (;;) {
    reserve_bytes(into, 4096);
    const ssize_t got = read(fd, into.data + into.size, into.capacity - into.size);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    into.size += static_cast<size_t>(got);
  }
}

}  // namespace

bool load_secret_rule_or_report(const Environment& environment, LoadedSecretRule& loaded) {
  loaded = {{detector_on(environment.secrets), {}}, {}};
  char* const path = own_words_path(environment.config_home, environment.home);
  if (path == nullptr) return true;
  // Most users have no such file: one look, and no walk under the trust rule.
  struct stat info;
  if (stat(path, &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    free(path);
    return true;
  }
  WalkFailure failure{};
  const int fd = open_trusted_regular_file(path, O_RDONLY | O_NONBLOCK, nullptr, failure);
  if (fd < 0) {
    // Removed since the look: no words.
    const bool removed =
        failure.refusal.empty() && (failure.error == ENOENT || failure.error == ENOTDIR);
    if (!removed) report_walk_failure(path, failure);
    free(path);
    return removed;
  }
  const bool read = read_all(fd, loaded.words);
  if (!read) {
    report(path, strerror(errno));
    free(loaded.words.data);
    loaded.words = {};
  }
  close(fd);
  free(path);
  loaded.rule.words.text = {loaded.words.data, loaded.words.size};
  return read;
}

LoadedSecretRule load_secret_rule(const Environment& environment) {
  LoadedSecretRule loaded;
  if (!load_secret_rule_or_report(environment, loaded)) exit(1);
  return loaded;
}
