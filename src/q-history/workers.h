// Threads that work on numbered slots for one owner thread, which hands the slots in and waits for
// each one's work before it uses the slot again: the owner keeps the order of the results. With
// no threads, each slot is worked on at the moment it is handed in.
#pragma once

#include <cstddef>

/// The threads and the slots handed to them; null stands for no threads.
struct Workers;

/// What a thread does with a slot: `work(context, slot)`, which must not touch another slot.
struct SlotWork {
  void (*work)(void* context, size_t slot);
  void* context;
};

/// Starts up to `count` threads for slots numbered below `slots`, with every signal blocked in
/// them so that the owner thread takes the signals; null when `count` is 0 or no thread could
/// be started.
Workers* start_workers(size_t count, size_t slots, SlotWork work);
/// Hands in `slot`, which is not in work: a thread works on it, or the caller does at once when
/// `workers` is null.
void hand_in_slot(Workers* workers, SlotWork work, size_t slot);
/// Waits until the work on `slot`, handed in before, is done; returns at once for null.
void wait_for_slot(Workers* workers, size_t slot);
/// Waits until every slot handed in is done, ends the threads and frees `workers` (null too).
void stop_workers(Workers* workers);
/// How many threads the processors online can run at once; 1 where the system cannot tell.
size_t processors_online();
