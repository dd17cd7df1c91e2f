#include "invocation.h"
#include "run.h"

int main(int argc, char** argv) {
  return run_q(argc, argv, read_environment());
}
