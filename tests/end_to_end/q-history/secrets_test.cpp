// Secrets kept out of the history by the real programs: record's notice, import's count, q's own
// append (the command still prints or runs), forget --secrets, the user's own words under the
// trust rule, and the switch that turns the built-in detector off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// A GitHub token of the documented shape, made here so that none lies in the repository.
std::string github_token() {
  return "ghp_" + std::string(36, 'x');
}

RunResult run_tool(const Sandbox& box, const Args& args, const std::string& input = "") {
  Launch launch = box.launch("q-history", args, input);
  launch.program = history_tool_under_test();
  return run_program(launch);
}

// The user's words file in the sandbox's config folder, which the sandbox's runs then use.
std::string write_own_words(Sandbox& box, const std::string& words) {
  const std::string config = box.dir.file("config");
  mkdir(config.c_str(), 0700);
  mkdir((config + "/q").c_str(), 0700);
  write_file(config + "/q/secrets", words);
  box.env["XDG_CONFIG_HOME"] = config;
  return config + "/q/secrets";
}

TEST(Secrets, RecordLeavesTheLineOutAndSaysWhy) {
  struct Case {
    std::string line;
    std::string err;
  };
  const Case cases[] = {
      {"export GITHUB_TOKEN=" + github_token(), "not recorded: the line holds a GitHub token\n"},
      {"mysql -u root -phunter2 app", "not recorded: the line holds a password option\n"},
      {"git clone https://me:hunter2@example.com/r.git",
       "not recorded: the line holds a password in a URL\n"},
      {"export GITHUB_TOKEN=$TOKEN", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Sandbox box;
    write_file(box.history, "ls\n");
    const RunResult result = run_tool(box, {"record"}, c.line + "\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(box.history), c.err.empty() ? "ls\n" + c.line + "\n" : "ls\n");
  }
}

TEST(Secrets, OwnWordsAndTheSwitch) {
  Sandbox box;
  write_file(box.history, "");
  write_own_words(box, "corp-internal\n");
  EXPECT_EQ(run_tool(box, {"record"}, "ssh corp-internal.example\n").err,
            "not recorded: the line holds one of your secret words\n");
  box.env["Q_SECRETS"] = "off";
  EXPECT_EQ(run_tool(box, {"record"}, "ssh corp-internal.example\n").err,
            "not recorded: the line holds one of your secret words\n");
  const std::string token_line = "echo " + github_token();
  EXPECT_EQ(run_tool(box, {"record"}, token_line + "\n").err, "");
  EXPECT_EQ(read_file(box.history), token_line + "\n");
}

TEST(Secrets, AWordsFileOthersCanWriteIsRefused) {
  Sandbox box;
  write_file(box.history, "");
  const std::string words = write_own_words(box, "corp-internal\n");
  ASSERT_EQ(chmod(words.c_str(), 0602), 0);
  const RunResult result = run_tool(box, {"record"}, "ls\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, words + ": writable by other users; not used\n");
  EXPECT_EQ(read_file(box.history), "");
  // q refuses before it prints or runs the command, as it refuses such a history.
  write_file(box.history, "ls\n");
  const RunResult printed = box.run("qp", {"ls"});
  EXPECT_EQ(printed.status, 1);
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(printed.err, words + ": writable by other users; not used\n");
  EXPECT_EQ(read_file(box.history), "ls\n");
}

TEST(Secrets, ImportCountsTheLinesLeftOut) {
  Sandbox box;
  const std::string from = box.dir.file("bash_history");
  write_file(from, "ls\nexport GITHUB_TOKEN=" + github_token() + "\nmake\nsshpass -p pw ssh h\n");
  const RunResult result = run_tool(box, {"import", "bash", from});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "q: 2 commands imported from " + from + " (2 left out: they hold secrets)\n");
  EXPECT_EQ(read_file(box.history), "ls\nmake\n");
}

TEST(Secrets, QRunsOrPrintsTheCommandButLeavesItOut) {
  const std::string command = "curl -u admin:hunter2 https://example.com";
  for (const std::string name : {"qp", "q"}) {
    SCOPED_TRACE(name);
    Sandbox box;
    write_file(box.history, command + "\nls\n");
    const RunResult result = box.run(name, {"curl"});
    EXPECT_EQ(result.status, 0);
    if (name == "qp") {
      EXPECT_EQ(result.out, command + "\n");
    } else {
      ASSERT_EQ(box.shell_starts().size(), 1u);
      EXPECT_EQ(box.shell_starts()[0].back(), command);
    }
    EXPECT_EQ(read_file(box.history), command + "\nls\n");
  }
}

TEST(Secrets, ForgetSecretsListsThenRemoves) {
  Sandbox box;
  const std::string token_line = "echo " + github_token();
  write_file(box.history, "ls\n" + token_line + "\nmake\nPGPASSWORD=pw psql\n");
  RunResult result = run_tool(box, {"forget", "--secrets", "--list"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "     2  " + token_line + "\n     4  PGPASSWORD=pw psql\n" + "2 lines hold a secret\n");
  EXPECT_EQ(read_file(box.history), "ls\n" + token_line + "\nmake\nPGPASSWORD=pw psql\n");
  result = run_tool(box, {"forget", "--yes", "--secrets"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.err.ends_with("2 lines removed\n")) << result.err;
  EXPECT_EQ(read_file(box.history), "ls\nmake\n");
  result = run_tool(box, {"forget", "--secrets", "--yes"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "no line holds a secret; nothing removed\n");
}

}  // namespace
