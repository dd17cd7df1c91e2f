// The worker threads: one queue of slots under one lock, a flag for each slot that its work is
// done.
#include "q-history/workers.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "core/base.h"

struct Workers {
  pthread_mutex_t lock;
  pthread_cond_t handed_in;  ///< a slot came into the queue, or the threads are to end
  pthread_cond_t finished;   ///< a slot's work is done
  SlotWork work;
  size_t slots;
  size_t* queue;  ///< a ring of slot numbers, `slots` long
  size_t first;   ///< where the queue's oldest slot stands in the ring
  size_t queued;
  bool* done;  ///< for each slot, whether the work handed in is done
  bool ending;
  pthread_t* threads;
  size_t thread_count;
};

namespace {

void* work_on_slots(void* argument) {
  Workers& workers = *static_cast<Workers*>(argument);
  pthread_mutex_lock(&workers.lock);
  for (;;) {
    while (workers.queued == 0 && !workers.ending)
      pthread_cond_wait(&workers.handed_in, &workers.lock);
    if (workers.queued == 0) break;
    const size_t slot = workers.queue[workers.first];
    workers.first = (workers.first + 1) % workers.slots;
    --workers.queued;
    pthread_mutex_unlock(&workers.lock);
    workers.work.work(workers.work.context, slot);
    pthread_mutex_lock(&workers.lock);
    workers.done[slot] = true;
    pthread_cond_broadcast(&workers.finished);
  }
  pthread_mutex_unlock(&workers.lock);
  return nullptr;
}

}  // namespace

Workers* start_workers(size_t count, size_t slots, SlotWork work) {
  if (count == 0 || slots == 0) return nullptr;
  Workers* workers = static_cast<Workers*>(alloc_or_die(sizeof(Workers)));
  *workers = {};
  pthread_mutex_init(&workers->lock, nullptr);
  pthread_cond_init(&workers->handed_in, nullptr);
  pthread_cond_init(&workers->finished, nullptr);
  workers->work = work;
  workers->slots = slots;
  workers->queue = static_cast<size_t*>(alloc_or_die(slots * sizeof(size_t)));
  workers->done = static_cast<bool*>(alloc_or_die(slots * sizeof(bool)));
  for (size_t slot = 0; slot < slots; ++slot)
    workers->done[slot] = true;
  workers->threads = static_cast<pthread_t*>(alloc_or_die(count * sizeof(pthread_t)));
  // The threads start with every signal blocked: a signal that ends the run is then handled
  // where the owner can hold it off, as around a write.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  while (workers->thread_count < count && pthread_create(&workers->threads[workers->thread_count],
                                                         nullptr, work_on_slots, workers) == 0)
    ++workers->thread_count;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (workers->thread_count == 0) {
    stop_workers(workers);
    return nullptr;
  }
  return workers;
}

void hand_in_slot(Workers* workers, SlotWork work, size_t slot) {
  if (workers == nullptr) {
    work.work(work.context, slot);
    return;
  }
  pthread_mutex_lock(&workers->lock);
  workers->done[slot] = false;
  workers->queue[(workers->first + workers->queued) % workers->slots] = slot;
  ++workers->queued;
  pthread_cond_signal(&workers->handed_in);
  pthread_mutex_unlock(&workers->lock);
}

void wait_for_slot(Workers* workers, size_t slot) {
  if (workers == nullptr) return;
  pthread_mutex_lock(&workers->lock);
  while (!workers->done[slot])
    pthread_cond_wait(&workers->finished, &workers->lock);
  pthread_mutex_unlock(&workers->lock);
}

void stop_workers(Workers* workers) {
  if (workers == nullptr) return;
  pthread_mutex_lock(&workers->lock);
  workers->ending = true;
  pthread_cond_broadcast(&workers->handed_in);
  pthread_mutex_unlock(&workers->lock);
  for (size_t i = 0; i < workers->thread_count; ++i)
    pthread_join(workers->threads[i], nullptr);
  pthread_cond_destroy(&workers->finished);
  pthread_cond_destroy(&workers->handed_in);
  pthread_mutex_destroy(&workers->lock);
  free(workers->threads);
  free(workers->done);
  free(workers->queue);
  free(workers);
}

size_t processors_online() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<size_t>(count) : 1;
}
