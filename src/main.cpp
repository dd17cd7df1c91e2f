#include "q.h"

int main(int argc, char** argv) {
  return run_q(argc, argv);
}
