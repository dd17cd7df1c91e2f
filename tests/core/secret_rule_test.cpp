// The secret rule of a run: where the words file is looked for, the switch, and the load of the
// file (missing: no words).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support.h"

namespace {

TEST(OwnWordsPath, ConfigHomeWhenAbsoluteElseHome) {
  struct Case {
    const char* config_home;
    const char* home;
    const char* path;
  };
  const Case cases[] = {
      {"/cfg", "/home/me", "/cfg/q/secrets"},
      {nullptr, "/home/me", "/home/me/.config/q/secrets"},
      {"", "/home/me", "/home/me/.config/q/secrets"},
      {"relative/cfg", "/home/me", "/home/me/.config/q/secrets"},
      {nullptr, nullptr, nullptr},
      {nullptr, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config_home ? c.config_home : "(unset)") + " " +
                 (c.home ? c.home : "(unset)"));
    char* path = own_words_path(c.config_home, c.home);
    EXPECT_EQ(path == nullptr, c.path == nullptr);
    if (path != nullptr && c.path != nullptr) {
      EXPECT_STREQ(path, c.path);
    }
    free(path);
  }
  EXPECT_TRUE(detector_on(nullptr));
  EXPECT_TRUE(detector_on("on"));
  EXPECT_FALSE(detector_on("off"));
}

TEST(LoadSecretRule, TheWordsOfTheFileOrNone) {
  TempDir dir;
  Environment environment{};
  const std::string config = dir.file("config");
  environment.config_home = config.c_str();
  LoadedSecretRule loaded = load_secret_rule(environment);
  EXPECT_TRUE(loaded.rule.detect);
  EXPECT_TRUE(loaded.rule.words.text.empty());  // no folder, no file
  free(loaded.words.data);

  ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((config + "/q").c_str(), 0700), 0);
  write_file(config + "/q/secrets", "corp-internal\nother\n");
  environment.secrets = "off";
  loaded = load_secret_rule(environment);
  EXPECT_FALSE(loaded.rule.detect);
  EXPECT_EQ(loaded.rule.words.text, "corp-internal\nother\n");
  free(loaded.words.data);
}

TEST(LoadSecretRule, ARefusalReportedAndTheRunGoesOnWithoutWords) {
  TempDir dir;
  Environment environment{};
  const std::string config = dir.file("config");
  environment.config_home = config.c_str();
  ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((config + "/q").c_str(), 0700), 0);
  const std::string words = config + "/q/secrets";
  write_file(words, "corp-internal\n");
  ASSERT_EQ(chmod(words.c_str(), 0666), 0);
  LoadedSecretRule loaded;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_secret_rule_or_report(environment, loaded));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            words + ": writable by other users; not used\n");
  EXPECT_TRUE(loaded.rule.words.text.empty());
  EXPECT_EQ(loaded.words.data, nullptr);

  ASSERT_EQ(chmod(words.c_str(), 0600), 0);
  EXPECT_TRUE(load_secret_rule_or_report(environment, loaded));
  EXPECT_EQ(loaded.rule.words.text, "corp-internal\n");
  free(loaded.words.data);
}

}  // namespace
