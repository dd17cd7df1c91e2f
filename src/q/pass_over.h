// The commands that selection passes over, compared byte for byte: those that enclosing runs
// are running (named by Q_RUNNING) and those already shown for editing in this run.
#pragma once

#include <cstddef>
#include <string_view>

/// One command of a CommandSet: bytes that the set does not own; null in an empty slot.
struct CommandSlot {
  const char* bytes;
  size_t size;
};

/// A hash table of `capacity` slots (a power of two, or 0 before the first command), at most
/// half of them taken.
struct CommandSet {
  CommandSlot* slots;
  size_t capacity;
  size_t count;
};

/// Adds `command`, whose bytes (at a non-null address) must outlive the set, unless it is held.
void add_command(CommandSet& set, std::string_view command);
/// True when the set holds a command equal to `command`.
bool holds_command(const CommandSet& set, std::string_view command);
/// Adds a copy of `command`, which need not outlive the call.
void pass_over_from_now_on(CommandSet& set, const char* command);
