// An allocation-failure injector, loaded with LD_PRELOAD into the program under test.
//
// ALLOC_FAIL_AT=N        the Nth call of malloc, realloc or calloc (counted together, from 1)
//                        returns null with errno ENOMEM
// ALLOC_FAIL_MODE=onward every call from the Nth on fails, not only the Nth ("once", the default)
// ALLOC_FAIL_EXE=path    only a process running this executable counts and fails; any other
//                        (a shell the program starts, say) allocates as usual
// ALLOC_FAIL_LOG=path    on the first failure, one line is appended there: the function, N, and
//                        the two innermost return addresses as object+offset, which name the site
//
// Only system calls are used on the way to a failure, so that nothing here allocates. It stands
// in front of glibc's own allocator entry points (__libc_malloc and its kin), and finds its
// executable through /proc: with another C library it is empty, and the test skips.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_calloc(size_t count, size_t size);
}

namespace {

enum class Setup { unread, active, inactive };

Setup setup = Setup::unread;
unsigned long fail_at = 0;
bool onward = false;
const char* log_path = nullptr;
unsigned long calls = 0;
bool logged = false;
bool inside = false;  // set while this file itself calls into the C library

unsigned long parse_count(const char* text) {
  unsigned long value = 0;
  for (; text != nullptr && *text >= '0' && *text <= '9'; ++text)
    value = value * 10 + static_cast<unsigned long>(*text - '0');
  return value;
}

// True when this process runs the executable at `wanted`, a path without symbolic links.
bool running(const char* wanted) {
  char exe[4096];
  const ssize_t size = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (size <= 0) return false;
  exe[size] = '\0';
  return strcmp(exe, wanted) == 0;
}

void read_setup() {
  const char* at = getenv("ALLOC_FAIL_AT");
  const char* exe = getenv("ALLOC_FAIL_EXE");
  fail_at = parse_count(at);
  const char* mode = getenv("ALLOC_FAIL_MODE");
  onward = mode != nullptr && strcmp(mode, "onward") == 0;
  log_path = getenv("ALLOC_FAIL_LOG");
  setup = fail_at > 0 && (exe == nullptr || running(exe)) ? Setup::active : Setup::inactive;
}

void append_hex(char*& out, uintptr_t value) {
  char digits[2 * sizeof value];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  *out++ = '0';
  *out++ = 'x';
  while (count > 0)
    *out++ = digits[--count];
}

void append_text(char*& out, const char* text, size_t limit) {
  for (size_t i = 0; text[i] != '\0' && i < limit; ++i)
    *out++ = text[i];
}

// Appends "function N site site\n" to the log, a site being object+offset.
void log_failure(const char* function) {
  if (log_path == nullptr) return;
  char line[1024];
  char* out = line;
  append_text(out, function, 16);
  *out++ = ' ';
  char number[24];
  int digits = 0;
  unsigned long n = calls;
  do {
    number[digits++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (digits > 0)
    *out++ = number[--digits];
  // The innermost frames are this file's own; the two after them name the site.
  void* frames[8] = {};
  inside = true;
  const int depth = backtrace(frames, 8);
  Dl_info own{};
  dladdr(reinterpret_cast<void*>(&log_failure), &own);
  int shown = 0;
  for (int i = 0; i < depth && shown < 2; ++i) {
    Dl_info info{};
    const bool known = dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr;
    if (known && info.dli_fbase == own.dli_fbase) continue;
    ++shown;
    *out++ = ' ';
    const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
    if (known) {
      const char* slash = strrchr(info.dli_fname, '/');
      append_text(out, slash != nullptr ? slash + 1 : info.dli_fname, 200);
      *out++ = '+';
      append_hex(out, address - reinterpret_cast<uintptr_t>(info.dli_fbase));
    } else {
      append_hex(out, address);
    }
  }
  inside = false;
  *out++ = '\n';
  const int fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t unused = write(fd, line, static_cast<size_t>(out - line));
  (void)unused;
  close(fd);
}

// True when this call is to fail.
bool inject(const char* function) {
  if (inside) return false;
  if (setup == Setup::unread) {
    inside = true;
    read_setup();
    inside = false;
  }
  if (setup != Setup::active) return false;
  ++calls;
  if (calls != fail_at && !(onward && calls > fail_at)) return false;
  if (!logged) {
    logged = true;
    log_failure(function);
  }
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  return inject("malloc") ? nullptr : __libc_malloc(size);
}

void* realloc(void* block, size_t size) {
  return inject("realloc") ? nullptr : __libc_realloc(block, size);
}

void* calloc(size_t count, size_t size) {
  return inject("calloc") ? nullptr : __libc_calloc(count, size);
}

}  // extern "C"
#endif  // __GLIBC__
