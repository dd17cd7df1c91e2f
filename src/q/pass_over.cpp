// The commands that selection passes over: a hash table of strings it does not own.
#include "q/pass_over.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/base.h"

namespace {

// The table starts with this many slots (a power of two), and doubles.
constexpr size_t kFirstCommandSetCapacity = 16;

// FNV-1a: cheap, and good enough for a table that holds what a user was shown.
uint64_t hash_bytes(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (const char byte : bytes)
    hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
  return hash;
}

// The slot that holds `command`, or the empty slot where it would go.
CommandSlot& slot_for(const CommandSet& set, std::string_view command) {
  const size_t mask = set.capacity - 1;
  for (size_t i = hash_bytes(command) & mask;; i = (i + 1) & mask) {
    CommandSlot& slot = set.slots[i];
    if (slot.bytes == nullptr) return slot;
    if (std::string_view(slot.bytes, slot.size) == command) return slot;
  }
}

// Moves the commands into a table twice as large.
void grow(CommandSet& set) {
  const CommandSet old = set;
  set.capacity = old.capacity == 0 ? kFirstCommandSetCapacity : 2 * old.capacity;
  set.slots = static_cast<CommandSlot*>(alloc_or_die(set.capacity * sizeof(CommandSlot)));
  std::fill_n(set.slots, set.capacity, CommandSlot{nullptr, 0});
  for (size_t i = 0; i < old.capacity; ++i) {
    const CommandSlot& moved = old.slots[i];
    if (moved.bytes != nullptr) slot_for(set, {moved.bytes, moved.size}) = moved;
  }
  free(old.slots);
}

}  // namespace

void add_command(CommandSet& set, std::string_view command) {
  // At most half the slots are taken, so that a probe soon meets an empty one.
  if (2 * (set.count + 1) > set.capacity) grow(set);
  CommandSlot& slot = slot_for(set, command);
  if (slot.bytes != nullptr) return;
  slot = {command.data(), command.size()};
  ++set.count;
}

bool holds_command(const CommandSet& set, std::string_view command) {
  return set.count > 0 && slot_for(set, command).bytes != nullptr;
}

void pass_over_from_now_on(CommandSet& set, const char* command) {
  const size_t size = strlen(command);
  char* copy = static_cast<char*>(alloc_or_die(size + 1));
  memcpy(copy, command, size + 1);
  add_command(set, {copy, size});
}
