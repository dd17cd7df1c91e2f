#include "core/environment.h"
#include "q/run.h"

int main(int argc, char** argv) {
  return run_q(argc, argv, read_environment());
}
