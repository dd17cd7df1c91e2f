#include "history_tool.h"
#include "invocation.h"

int main(int argc, char** argv) {
  return run_history_tool(argc, argv, read_environment());
}
