// The temporary file: its random name, its lock, its removal on every way out, and the removal
// of those that killed runs left.
#include "q-history/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(Q_HAVE_FLOCK)
#include <sys/file.h>
#endif
#if defined(Q_HAVE_GETRANDOM)
#include <sys/random.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "q-history/ending.h"

namespace {

// A name that exists (planted, or by the rare chance of the same random letters) is passed over
// for another this many times at most.
constexpr unsigned kTempNameAttempts = 100;

// For the clean-up. `temp_exists` changes only with the ending signals held back, so that the
// clean-up never sees it half done.
volatile sig_atomic_t temp_exists = 0;
int temp_folder = -1;
char temp_name[kTempNameRoom];

void remove_if_exists() {
  if (temp_exists != 0) (void)unlinkat(temp_folder, temp_name, 0);
}

bool read_urandom(unsigned char* into, size_t size) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd, into + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  close(fd);
  if (done < size) errno = EIO;
  return done == size;
}

// Fills `into` from the system's random source; false with errno when it gives nothing.
bool random_bytes(unsigned char* into, size_t size) {
#if defined(Q_HAVE_GETRANDOM)
  size_t done = 0;
  while (done < size) {
    const ssize_t got = getrandom(into + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  // A kernel older than the call has /dev/urandom still.
  return done == size || read_urandom(into, size);
#elif defined(Q_HAVE_ARC4RANDOM_BUF)
  arc4random_buf(into, size);
  return true;
#else
  return read_urandom(into, size);
#endif
}

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes `stem` and random letters to temp_name; false with errno when no randomness came.
bool make_random_name(const char* stem) {
  unsigned char random[kTempNameRandomLetters / 2];
  if (!random_bytes(random, sizeof random)) return false;
  char letters[kTempNameRandomLetters + 1];
  for (size_t i = 0; i < sizeof random; ++i) {
    letters[2 * i] = kHexDigits[random[i] >> 4];
    letters[2 * i + 1] = kHexDigits[random[i] & 0xF];
  }
  letters[kTempNameRandomLetters] = '\0';
  snprintf(temp_name, sizeof temp_name, "%s%s", stem, letters);
  return true;
}

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The lock that marks a temporary file in use: flock where the system has it, else a write
// lock of fcntl on the whole file; waited for.
bool lock_in_use(int fd) {
#if defined(Q_HAVE_FLOCK)
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
#else
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (fcntl(fd, F_SETLKW, &lock) != 0) {
    if (errno != EINTR) return false;
  }
#endif
  return true;
}

// True when no live run holds the file of `fd` (opened for reading) locked; it is locked then,
// until `fd` is closed.
bool lock_if_unused(int fd) {
#if defined(Q_HAVE_FLOCK)
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
#else
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &lock) == 0;
#endif
}

// Creates the file at temp_name, locked; -1 with errno. A run that took it for a leftover
// between its creation and the lock (it held the lock then) has removed it: ENOENT. Where the
// file system takes no lock, the file goes unlocked: no run can lock it to remove it either.
int create_locked(int folder, int flags) {
  hold_ending_signals(true);
  const int fd = openat(folder, temp_name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) temp_exists = 1;
  const int saved = errno;
  hold_ending_signals(false);
  if (fd < 0) {
    errno = saved;
    return -1;
  }
  (void)lock_in_use(fd);
  struct stat opened;
  struct stat named;
  if (fstat(fd, &opened) == 0 && fstatat(folder, temp_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(opened, named))
    return fd;
  close(fd);
  hold_ending_signals(true);
  temp_exists = 0;  // the name, if it exists again, is no longer this run's file
  hold_ending_signals(false);
  errno = ENOENT;
  return -1;
}

// Removes `name` in `folder` when it is a temporary file that no live run holds.
void remove_if_left(int folder, const char* name) {
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened;
  struct stat named;
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
      opened.st_nlink == 1 && lock_if_unused(fd) &&
      fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named))
    (void)unlinkat(folder, name, 0);
  close(fd);
}

}  // namespace

void replacement_temp_stem(const char* leaf, char (&stem)[kTempNameRoom]) {
  snprintf(stem, sizeof stem, ".%.*s.forget-", int(kTempNameLeafRoom), leaf);
}

bool is_temp_file_name(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + kTempNameRandomLetters || !name.starts_with(stem)) return false;
  for (size_t at = stem.size(); at < name.size(); ++at) {
    const unsigned char letter = static_cast<unsigned char>(name[at]);
    if (!((letter >= '0' && letter <= '9') || (letter >= 'a' && letter <= 'f'))) return false;
  }
  return true;
}

int create_temp_file(int folder, const char* stem, int flags) {
  clean_up_on_every_way_out(remove_if_exists);
  temp_folder = folder;
  for (unsigned attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    if (!make_random_name(stem)) return -1;
    const int fd = create_locked(folder, flags);
    if (fd >= 0) return fd;
    if (errno != EEXIST && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

const char* temp_file_name() {
  return temp_name;
}

void temp_file_renamed() {
  temp_exists = 0;
}

void remove_temp_file() {
  hold_ending_signals(true);
  remove_if_exists();
  temp_exists = 0;
  hold_ending_signals(false);
}

void remove_left_temp_files(int folder, const char* leaf) {
  char replacement_stem[kTempNameRoom];
  replacement_temp_stem(leaf, replacement_stem);
  // A folder that the user may pass through but not list holds none that can be found.
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* const entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return;
  }
  while (const dirent* entry = readdir(entries)) {
    const std::string_view name(entry->d_name);
    if (!is_temp_file_name(name, kImportTempStem) && !is_temp_file_name(name, replacement_stem))
      continue;
    if (temp_exists != 0 && name == temp_name) continue;
    remove_if_left(folder, entry->d_name);
  }
  closedir(entries);
}
