// The clean-ups that run however the run ends.
#include "q-history/ending.h"

#include <signal.h>

#include <cstdlib>

namespace {

// Every signal whose default action ends the process. The first ones are raised by a fault in
// the run itself and cannot be held back.
constexpr int kFaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
constexpr int kOtherEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGPIPE,
    SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
#if defined(SIGIO) && defined(__linux__)
    SIGIO,  // ends the process on Linux only; elsewhere it is ignored by default
#endif
};

constexpr int kMostCleanUps = 4;
CleanUp clean_ups[kMostCleanUps];
volatile sig_atomic_t clean_up_count = 0;
bool installed = false;
// Holds nest; the outermost one saves the mask that its release puts back.
int hold_depth = 0;
sigset_t mask_before_hold;

void run_clean_ups() {
  for (sig_atomic_t i = 0; i < clean_up_count; ++i)
    clean_ups[i]();
}

void clean_up_and_end(int signal_number) {
  run_clean_ups();
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered, and fatal, once the handler returns
}

void add_ending_signals(sigset_t& set, bool with_faults) {
  for (const int signal_number : kOtherEndingSignals)
    sigaddset(&set, signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    sigaddset(&set, signal_number);
#endif
  if (!with_faults) return;
  for (const int signal_number : kFaultSignals)
    sigaddset(&set, signal_number);
}

void handle(int signal_number, const struct sigaction& action) {
  struct sigaction before;
  // A signal ignored by whoever started the run stays ignored.
  if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
  sigaction(signal_number, &action, nullptr);
}

void install_handlers() {
  atexit(run_clean_ups);
  struct sigaction action {};
  action.sa_handler = clean_up_and_end;
  // No second signal interrupts the clean-ups.
  sigemptyset(&action.sa_mask);
  add_ending_signals(action.sa_mask, true);
  for (const int signal_number : kFaultSignals)
    handle(signal_number, action);
  for (const int signal_number : kOtherEndingSignals)
    handle(signal_number, action);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    handle(signal_number, action);
#endif
}

}  // namespace

void clean_up_on_every_way_out(CleanUp clean_up) {
  if (!installed) {
    install_handlers();
    installed = true;
  }
  for (sig_atomic_t i = 0; i < clean_up_count; ++i) {
    if (clean_ups[i] == clean_up) return;
  }
  if (clean_up_count == kMostCleanUps) abort();  // a fault in q: more kinds than it has
  hold_ending_signals(true);
  clean_ups[clean_up_count] = clean_up;
  clean_up_count = clean_up_count + 1;
  hold_ending_signals(false);
}

void hold_ending_signals(bool hold) {
  if (!hold) {
    if (hold_depth > 0 && --hold_depth == 0) sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
    return;
  }
  if (hold_depth++ > 0) return;
  sigset_t set;
  sigemptyset(&set);
  add_ending_signals(set, false);
  sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}
