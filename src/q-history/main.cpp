#include "core/environment.h"
#include "q-history/history_tool.h"

int main(int argc, char** argv) {
  return run_history_tool(argc, argv, read_environment());
}
