// q-history import.
#include "import.h"

#include "base.h"

int run_import(int argc, char** argv, const Environment& environment) {
  (void)argc;
  (void)argv;
  (void)environment;
  report("q-history", "import is not built yet");
  return 1;
}
