// Reporting failures and allocating.
#include "core/base.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"

namespace {

// The room a read to the end starts with where the size is not known; it doubles.
constexpr size_t kFirstReadRoom = 4096;

char separator[] = ": ";
char newline[] = "\n";

}  // namespace

void report(std::string_view first, std::string_view second, std::string_view third) {
  iovec pieces[6];
  int count = 0;
  for (const std::string_view part : {first, second, third}) {
    if (part.empty()) continue;
    if (count > 0) pieces[count++] = {separator, 2};
    // writev only reads the pieces; its interface is older than const.
    pieces[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  pieces[count++] = {newline, 1};
  // One write, so that the line cannot interleave with another process's output.
  ssize_t unused = writev(STDERR_FILENO, pieces, count);
  (void)unused;
}

void fail(std::string_view first, std::string_view second, std::string_view third) {
  report(first, second, third);
  exit(1);
}

void fail_with_errno(const char* name) {
  fail(name, strerror(errno));
}

void fail_silently() {
  exit(1);
}

void* alloc_or_die(size_t size) {
  void* block = malloc(size);
  if (block == nullptr) fail_with_errno(message::kMalloc);
  return block;
}

void* realloc_or_die(void* block, size_t size) {
  void* grown = realloc(block, size);
  if (grown == nullptr) fail_with_errno(message::kRealloc);
  return grown;
}

void reserve_bytes(ByteBuffer& buffer, size_t more) {
  if (more <= buffer.capacity - buffer.size) return;
  size_t capacity = buffer.capacity < 256 ? 256 : buffer.capacity;
  while (capacity - buffer.size < more)
    capacity *= 2;
  buffer.data = static_cast<char*>(realloc_or_die(buffer.data, capacity));
  buffer.capacity = capacity;
}

void append_bytes(ByteBuffer& buffer, const char* from, size_t size) {
  reserve_bytes(buffer, size);
  if (size > 0) memcpy(buffer.data + buffer.size, from, size);
  buffer.size += size;
}

void append_byte(ByteBuffer& buffer, char byte) {
  reserve_bytes(buffer, 1);
  buffer.data[buffer.size++] = byte;
}

bool read_to_end(int fd, ByteBuffer& buffer) {
  struct stat info;
  // One byte more, so that the read that meets the end needs no room of its own.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    reserve_bytes(buffer, static_cast<size_t>(info.st_size) + 1);
  for (;;) {
    if (buffer.size == buffer.capacity) reserve_bytes(buffer, kFirstReadRoom);
    const ssize_t got = read(fd, buffer.data + buffer.size, buffer.capacity - buffer.size);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buffer.size += static_cast<size_t>(got);
  }
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = ENOSPC;
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

void release_command(Command& command) {
  free(command.owned);
  command = {nullptr, nullptr};
}
