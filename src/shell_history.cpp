// Readers of the shells' history files, each as its shell reads the file.
#include "shell_history.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base.h"

namespace {

std::string_view view(const ByteBuffer& bytes) {
  return {bytes.data, bytes.size};
}

// The first `byte` in [from, end), or `end`.
const char* find_byte(const char* from, const char* end, char byte) {
  const void* found = memchr(from, byte, static_cast<size_t>(end - from));
  return found == nullptr ? end : static_cast<const char*>(found);
}

void hand_on(const EntrySink& sink, const char* from, const char* end) {
  sink.take(sink.context, {from, static_cast<size_t>(end - from)});
}

// bash --------------------------------------------------------------------------------------

// bash's timestamp line: its comment character, then a digit.
bool is_bash_timestamp(const char* from, const char* end) {
  return end - from >= 2 && from[0] == '#' && from[1] >= '0' && from[1] <= '9';
}

// The entry that the lines after a timestamp make: held as a view of its first line until a
// second one comes, then copied.
struct JoinedEntry {
  const char* first;
  const char* first_end;
  bool copied;
  ByteBuffer joined;
};

void flush(JoinedEntry& entry, const EntrySink& sink) {
  if (entry.copied) {
    sink.take(sink.context, view(entry.joined));
  } else if (entry.first != nullptr) {
    hand_on(sink, entry.first, entry.first_end);
  }
  entry.first = nullptr;
  entry.copied = false;
  entry.joined.size = 0;
}

void join(JoinedEntry& entry, const char* from, const char* end) {
  if (!entry.copied) {
    append_bytes(entry.joined, entry.first, static_cast<size_t>(entry.first_end - entry.first));
    entry.copied = true;
  }
  append_byte(entry.joined, '\n');
  append_bytes(entry.joined, from, static_cast<size_t>(end - from));
}

// zsh ---------------------------------------------------------------------------------------

constexpr char kZshMeta = static_cast<char>(0x83);

// zsh writes a backslash that ends a command with a space after it, so that it reads as no
// continuation: the reader drops one space after a final backslash.
const char* zsh_line_end(const char* from, const char* end) {
  const char* last = end;
  while (last > from && last[-1] == ' ')
    --last;
  return last != end && last > from && last[-1] == '\\' ? end - 1 : end;
}

// The command of an entry: past `: start:elapsed;` where the entry starts with a colon, and past
// the backslash that zsh writes before a command's own first colon.
const char* zsh_command_start(const char* from, const char* end) {
  if (from < end && from[0] == ':') {
    const char* colon = find_byte(from + 1, end, ':');
    if (colon == end) return end;
    const char* semicolon = find_byte(colon + 1, end, ';');
    return semicolon == end ? end : semicolon + 1;
  }
  if (end - from >= 2 && from[0] == '\\' && from[1] == ':') return from + 1;
  return from;
}

// Hands on the command of the entry [from, end), its metafied bytes decoded.
void hand_on_zsh_entry(const char* from, const char* end, ByteBuffer& decoded,
                       const EntrySink& sink) {
  from = zsh_command_start(from, end);
  const char* meta = find_byte(from, end, kZshMeta);
  if (meta == end) {
    hand_on(sink, from, end);
    return;
  }
  decoded.size = 0;
  reserve_bytes(decoded, static_cast<size_t>(end - from));
  while (meta != end) {
    append_bytes(decoded, from, static_cast<size_t>(meta - from));
    // A metafied byte at the very end has nothing to decode: it stays as it is.
    if (meta + 1 == end) {
      append_byte(decoded, kZshMeta);
      from = end;
      break;
    }
    append_byte(decoded, static_cast<char>(meta[1] ^ 32));
    from = meta + 2;
    meta = find_byte(from, end, kZshMeta);
  }
  append_bytes(decoded, from, static_cast<size_t>(end - from));
  sink.take(sink.context, view(decoded));
}

// fish --------------------------------------------------------------------------------------

bool starts_with(const char* from, const char* end, std::string_view prefix) {
  return static_cast<size_t>(end - from) >= prefix.size() &&
         memcmp(from, prefix.data(), prefix.size()) == 0;
}

// fish's escapes: a backslash before a backslash stands for one, before an n for a newline; any
// other backslash stands for itself.
void append_unescaped(ByteBuffer& into, const char* from, const char* end) {
  for (const char* slash; (slash = find_byte(from, end, '\\')) != end;) {
    append_bytes(into, from, static_cast<size_t>(slash - from));
    if (slash + 1 < end && slash[1] == 'n') {
      append_byte(into, '\n');
      from = slash + 2;
    } else {
      append_byte(into, '\\');
      from = slash + 1 < end && slash[1] == '\\' ? slash + 2 : slash + 1;
    }
  }
  append_bytes(into, from, static_cast<size_t>(end - from));
}

// The command of the item that starts with the line [from, end), appended to `commands`; false
// when fish cannot decode the line as an item.
bool append_fish_command(ByteBuffer& commands, const char* from, const char* end) {
  // fish ignores what a history written by fish 1 repeats.
  constexpr std::string_view kDoubleCommand = "- cmd: - cmd: ";
  while (static_cast<size_t>(end - from) > kDoubleCommand.size() &&
         starts_with(from, end, kDoubleCommand))
    from += 7;
  if (starts_with(from, end, "- cmd:    when:")) return false;
  const char* colon = find_byte(from, end, ':');
  if (colon == end || std::string_view(from, static_cast<size_t>(colon - from)) != "- cmd")
    return false;
  const char* value = colon + 1 < end && colon[1] == ' ' ? colon + 2 : colon + 1;
  append_unescaped(commands, value, end);
  return true;
}

// Where item i's command lies in the block of all commands.
struct FishItem {
  size_t offset;
  size_t length;
};

uint64_t hash_of(std::string_view text) {
  uint64_t hash = 0x9e3779b97f4a7c15ULL ^ text.size();
  const char* at = text.data();
  size_t left = text.size();
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    memcpy(&word, at, 8);
    hash = (hash ^ word) * 0xff51afd7ed558ccdULL;
    hash ^= hash >> 32;
  }
  uint64_t tail = 0;
  memcpy(&tail, at, left);
  hash = (hash ^ tail) * 0xc4ceb9fe1a85ec53ULL;
  return hash ^ (hash >> 29);
}

constexpr size_t kNoItem = SIZE_MAX;

// The slot of `text` in the table: the one that holds it, or the empty one where it goes.
size_t slot_of(const size_t* table, size_t mask, const FishItem* items, const char* commands,
               std::string_view text) {
  for (size_t slot = hash_of(text) & mask;; slot = (slot + 1) & mask) {
    const size_t item = table[slot];
    if (item == kNoItem) return slot;
    if (std::string_view(commands + items[item].offset, items[item].length) == text) return slot;
  }
}

// Hands on each command where it was last used.
void hand_on_last_uses(const FishItem* items, size_t count, const char* commands,
                       const EntrySink& sink) {
  size_t capacity = 16;
  while (capacity < 2 * count)
    capacity *= 2;
  const size_t mask = capacity - 1;
  size_t* table = static_cast<size_t*>(alloc_or_die(capacity * sizeof(size_t)));
  for (size_t slot = 0; slot < capacity; ++slot)
    table[slot] = kNoItem;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view text(commands + items[i].offset, items[i].length);
    table[slot_of(table, mask, items, commands, text)] = i;
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string_view text(commands + items[i].offset, items[i].length);
    if (table[slot_of(table, mask, items, commands, text)] == i) sink.take(sink.context, text);
  }
  free(table);
}

}  // namespace

void read_bash_history(std::string_view file, bool multiline_entries, EntrySink sink) {
  const char* at = file.data();
  const char* const end = at + file.size();
  // bash joins lines only when the file starts with a timestamp.
  const bool joins = multiline_entries && is_bash_timestamp(at, end);
  JoinedEntry entry{};
  bool after_timestamp = false;
  // A line without its newline is not read: bash leaves out the last one.
  for (const char* newline; at < end && (newline = find_byte(at, end, '\n')) != end;
       at = newline + 1) {
    const char* line_end = newline > at && newline[-1] == '\r' ? newline - 1 : newline;
    // bash keeps its lines as C strings.
    line_end = find_byte(at, line_end, '\0');
    if (line_end == at) continue;
    if (is_bash_timestamp(at, line_end)) {
      after_timestamp = true;
    } else if (!joins) {
      hand_on(sink, at, line_end);
    } else if (after_timestamp || entry.first == nullptr) {
      flush(entry, sink);
      entry.first = at;
      entry.first_end = line_end;
      after_timestamp = false;
    } else {
      join(entry, at, line_end);
    }
  }
  flush(entry, sink);
  free(entry.joined.data);
}

void read_zsh_history(std::string_view file, EntrySink sink) {
  const char* at = file.data();
  const char* const end = at + file.size();
  ByteBuffer joined{};
  ByteBuffer decoded{};
  while (at < end) {
    const char* newline = find_byte(at, end, '\n');
    // A last line without its newline is read as it stands.
    if (newline == end) {
      hand_on_zsh_entry(at, end, decoded, sink);
      break;
    }
    if (newline == at || newline[-1] != '\\') {
      hand_on_zsh_entry(at, zsh_line_end(at, newline), decoded, sink);
      at = newline + 1;
      continue;
    }
    // A backslash before the newline continues the entry on the next line, with the newline
    // in the backslash's place.
    joined.size = 0;
    bool whole = false;
    const char* entry_end = nullptr;
    for (;;) {
      append_bytes(joined, at, static_cast<size_t>(newline - 1 - at));
      append_byte(joined, '\n');
      at = newline + 1;
      // zsh drops an entry that the file's end cuts off after a continuation.
      if (at == end) break;
      newline = find_byte(at, end, '\n');
      if (newline == end) {
        append_bytes(joined, at, static_cast<size_t>(end - at));
        entry_end = joined.data + joined.size;
        whole = true;
        at = end;
        break;
      }
      if (newline == at || newline[-1] != '\\') {
        append_bytes(joined, at, static_cast<size_t>(newline - at));
        entry_end = zsh_line_end(joined.data, joined.data + joined.size);
        whole = true;
        at = newline + 1;
        break;
      }
    }
    if (whole) hand_on_zsh_entry(joined.data, entry_end, decoded, sink);
  }
  free(joined.data);
  free(decoded.data);
}

void read_fish_history(std::string_view file, EntrySink sink) {
  const char* at = file.data();
  const char* const end = at + file.size();
  ByteBuffer commands{};
  FishItem* items = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  for (const char* newline; at < end && (newline = find_byte(at, end, '\n')) != end;
       at = newline + 1) {
    // Lines that start with a space lie inside an item; fish passes over short lines and YAML's
    // document marks.
    if (at[0] == ' ' || newline - at < 3) continue;
    if (at[0] == '%' || starts_with(at, newline, "---") || starts_with(at, newline, "..."))
      continue;
    const size_t offset = commands.size;
    if (!append_fish_command(commands, at, newline)) continue;
    if (count == capacity) {
      capacity = capacity == 0 ? 64 : 2 * capacity;
      items = static_cast<FishItem*>(realloc_or_die(items, capacity * sizeof(FishItem)));
    }
    items[count++] = {offset, commands.size - offset};
  }
  // A command that fish decodes as empty ends fish's own reading; here it is only passed over.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (items[i].length > 0) items[kept++] = items[i];
  }
  hand_on_last_uses(items, kept, commands.data, sink);
  free(items);
  free(commands.data);
}
