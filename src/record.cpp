// q-history record.
#include "record.h"

#include "base.h"

int run_record(int argc, char** argv, const Environment& environment) {
  (void)argc;
  (void)argv;
  (void)environment;
  report("q-history", "record is not built yet");
  return 1;
}
