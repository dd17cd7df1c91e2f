// q-history forget.
#include "forget.h"

#include "base.h"

int run_forget(int argc, char** argv, const Environment& environment) {
  (void)argc;
  (void)argv;
  (void)environment;
  report("q-history", "forget is not built yet");
  return 1;
}
