// The worker threads: every slot handed in is worked on once, the owner waits for each in its
// turn, and the threads take no signal.
#include "q-history/workers.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

namespace {

// Each slot's work adds its number to the slot's sum and says whether its thread blocks SIGTERM.
struct Tally {
  std::vector<long> sums;
  std::vector<int> runs;
  std::vector<char> blocks_term;
  std::vector<long> next;  // what the owner puts into the slot before handing it in
};

void add_slot(void* context, size_t slot) {
  Tally& tally = *static_cast<Tally*>(context);
  tally.sums[slot] += tally.next[slot];
  ++tally.runs[slot];
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  tally.blocks_term[slot] = static_cast<char>(sigismember(&mask, SIGTERM) == 1);
}

TEST(Workers, EverySlotIsWorkedOnOnceInTurnAndTheThreadsTakeNoSignal) {
  constexpr size_t kSlots = 5;
  constexpr long kRounds = 200;
  for (const size_t threads : {size_t{0}, size_t{1}, size_t{3}, size_t{8}}) {
    SCOPED_TRACE(threads);
    Tally tally{std::vector<long>(kSlots), std::vector<int>(kSlots), std::vector<char>(kSlots),
                std::vector<long>(kSlots)};
    const SlotWork work{add_slot, &tally};
    Workers* workers = start_workers(threads, kSlots, work);
    EXPECT_EQ(workers == nullptr, threads == 0);
    // The owner reuses a slot only after waiting for it, as import does with its blocks.
    for (long round = 0; round < kRounds; ++round) {
      const size_t slot = static_cast<size_t>(round) % kSlots;
      if (round >= static_cast<long>(kSlots)) wait_for_slot(workers, slot);
      tally.next[slot] = round;
      hand_in_slot(workers, work, slot);
    }
    stop_workers(workers);
    long total = 0;
    int runs = 0;
    for (size_t slot = 0; slot < kSlots; ++slot) {
      total += tally.sums[slot];
      runs += tally.runs[slot];
      EXPECT_EQ(tally.blocks_term[slot] != 0, threads > 0) << slot;
    }
    EXPECT_EQ(runs, kRounds);
    EXPECT_EQ(total, kRounds * (kRounds - 1) / 2);
  }
  // The owner's own mask is as it was.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGTERM), 0);
}

}  // namespace
