// The path rule shared by the program name and the shell's argv[0].
#include <gtest/gtest.h>

#include "support.h"

namespace {

TEST(LastPathComponent, TakesTheTextAfterTheLastSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"/bin/sh", "sh"},
      {"/usr/local/bin/bash", "bash"},
      {"a/b/c/tcsh", "tcsh"},
      {"bash", "bash"},
      {"/bin/sh/", ""},
      {"", ""},
      {"/", ""},
      {"//q", "q"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_STREQ(last_path_component(path), expected);
  }
  const char* path = "x/y";
  EXPECT_EQ(last_path_component(path), path + 2);  // a pointer into the same string
}

}  // namespace
