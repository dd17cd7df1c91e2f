// The secret detector: each token format found and its near misses not, each context found and
// the look-alikes not, the user's own words, and the rule that joins them. The tokens are made
// here from their prefixes, so that no credential-shaped string lies in the repository.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr std::string_view kAlnum =
    "aZ0bY1cX2dW3eV4fU5gT6hS7iR8jQ9kPlOmNnMoLpKqJrIsHtGuFvEwDxCyBzA";
constexpr std::string_view kUpperDigits = "A2B3C4D5E6F7GHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kHex = "0a1b2c3d4e5f6789";

// `count` bytes that cycle through `alphabet`.
std::string run_of(std::string_view alphabet, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text += alphabet[i % alphabet.size()];
  return text;
}

std::string alnum(size_t count) {
  return run_of(kAlnum, count);
}

struct KindCase {
  std::string line;
  SecretKind kind;
};

void expect_kinds(const std::vector<KindCase>& cases) {
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(find_secret(c.line), c.kind) << secret_kind_text(find_secret(c.line));
  }
}

TEST(FindSecret, TokensOfKnownFormats) {
  using K = SecretKind;
  const std::string pypi = "pypi-AgEIcHlwaS5vcmc" + alnum(60);
  expect_kinds({
      {"aws configure set aws_access_key_id AKIA" + run_of(kUpperDigits, 16), K::aws_access_key},
      {"export AWS_ACCESS_KEY_ID=ASIA" + run_of(kUpperDigits, 16), K::aws_access_key},
      {"git push https://ghp_" + alnum(36) + "@github.com/o/r", K::github_token},
      {"echo gho_" + alnum(36) + " | gh auth login --with-token", K::github_token},
      {"gh api -H 'Authorization: token ghs_" + alnum(36) + "' /user", K::github_token},
      {"GH=github_pat_" + alnum(22) + "_" + alnum(59) + " make", K::github_token},
      {"glab auth login --stdin <<< glpat-" + run_of("xY_z-9", 20), K::gitlab_token},
      {"gitlab-runner register --token glrt-" + alnum(24), K::gitlab_token},
      {"slack chat send --token xoxb-1234567890-0987654321-" + alnum(24), K::slack_token},
      {"curl -d @msg.json https://hooks.slack.com/services/T0001/B0001/" + alnum(24),
       K::slack_webhook},
      {"curl https://discord.com/api/webhooks/123456/" + alnum(60), K::discord_webhook},
      {"stripe customers list --api-key sk_live_" + alnum(24), K::stripe_key},
      {"echo rk_live_" + alnum(99), K::stripe_key},
      {"npm config set //registry.npmjs.org/:_authToken npm_" + alnum(36), K::npm_token},
      {"twine upload -u __token__ -p " + pypi + " dist/*", K::pypi_token},
      {"curl 'https://maps.googleapis.com/x?key=AIza" + run_of("Sy-_0aB", 35) + "'",
       K::google_api_key},
      {"gcloud x --client-secret GOCSPX-" + alnum(28), K::google_oauth_secret},
      {"curl -H \"Authorization: Bearer ya29." + alnum(100) + "\" https://x",
       K::google_oauth_token},
      {"llm keys set openai sk-proj-" + alnum(40) + "_" + alnum(40), K::openai_key},
      {"OPENAI=sk-" + alnum(48) + " ./chat", K::openai_key},
      {"claude --key sk-ant-api03-" + alnum(80) + "-AA", K::anthropic_key},
      {"huggingface-cli login --token hf_" + alnum(34), K::hugging_face_token},
      {"doctl auth init -t dop_v1_" + run_of(kHex, 64), K::digitalocean_token},
      {"curl -H 'X-Shopify-Access-Token: shpat_" + run_of(kHex, 32) + "'", K::shopify_token},
      {"echo SG." + alnum(22) + "." + alnum(43), K::sendgrid_key},
      {"docker login -u me -p dckr_pat_" + alnum(27), K::docker_hub_token},
      {"vault login hvs." + alnum(90), K::vault_token},
      {"echo AGE-SECRET-KEY-1" + run_of(kUpperDigits, 58) + " > key.txt", K::age_secret_key},
      {"pulumi login --token pul-" + run_of(kHex, 40), K::pulumi_token},
      {"databricks configure --token dapi" + run_of(kHex, 32), K::databricks_token},
      {"http :8080 'Cookie: s=eyJ" + alnum(20) + ".eyJ" + alnum(30) + "." + alnum(43) + "'",
       K::json_web_token},
      {"echo '-----BEGIN OPENSSH PRIVATE KEY-----' > id", K::private_key},
      {"printf '%s' \"-----BEGIN RSA PRIVATE KEY-----\"", K::private_key},
      {"gpg --import <<< '-----BEGIN PGP PRIVATE KEY BLOCK-----'", K::private_key},
  });
}

TEST(FindSecret, NearMissesOfKnownFormatsAreNone) {
  using K = SecretKind;
  expect_kinds({
      {"echo AKIA" + run_of(kUpperDigits, 15), K::none},        // one short
      {"echo AKIA" + run_of(kUpperDigits, 17), K::none},        // one long
      {"echo AKIA" + run_of(kUpperDigits, 16) + "x", K::none},  // runs on into a word
      {"echo XAKIA" + run_of(kUpperDigits, 16), K::none},       // inside a word
      {"echo ghp_" + alnum(35), K::none},                       // too short
      {"echo ghp_ is how tokens start", K::none},
      {"echo glpat-short", K::none},
      {"echo xoxb-your-token-here", K::none},
      {"echo sk_test_" + alnum(24), K::none},  // a test key
      {"echo npm_" + alnum(35), K::none},
      {"pip install pypi-simple", K::none},
      {"echo AIza" + alnum(34), K::none},
      {"git checkout task-" + alnum(48), K::none},  // "sk-" inside a word
      {"echo sk-" + alnum(47), K::none},
      {"echo hf_short", K::none},
      {"echo dop_v1_" + run_of(kHex, 63), K::none},
      {"echo eyJhbGciOi", K::none},  // one part of a token
      {"grep -- '-----BEGIN CERTIFICATE-----' ca.pem", K::none},
      {"grep -- '-----BEGIN PUBLIC KEY-----' k.pem", K::none},
      {"ssh-keygen -y -f ~/.ssh/id_ed25519", K::none},
  });
}

TEST(FindSecret, CredentialsKnownByTheirContext) {
  using K = SecretKind;
  expect_kinds({
      {"git clone https://me:hunter2@git.example.com/r.git", K::url_password},
      {"psql postgres://app:s3cret@db:5432/app", K::url_password},
      {"curl x://y://me:hunter2@host", K::url_password},  // a URL inside another's authority
      {"pip install -i 'https://u:p@pypi.example.com/simple' x", K::url_password},
      {"mysql -u root -phunter2 app", K::password_option},
      {"/usr/bin/mysqldump -uroot -p'hunter 2' app > a.sql", K::password_option},
      {"docker exec db mariadb -psecret", K::password_option},
      {"sshpass -p hunter2 ssh host", K::password_option},
      {"sshpass -phunter2 ssh host", K::password_option},
      {"mysql --password=hunter2", K::password_option},
      {"openssl enc -d -in f -passin pass:hunter2", K::password_option},
      {"rclone config create r webdav --password hunter2", K::password_option},
      {"kubectl --token abc.def get pods", K::password_option},
      {"curl -u admin:hunter2 https://x", K::password_option},
      {"export GITHUB_TOKEN=abc123", K::secret_assignment},
      {"export DB_PASSWORD='hunter2'", K::secret_assignment},
      {"PGPASSWORD=hunter2 psql -h db", K::secret_assignment},
      {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY aws s3 ls",
       K::secret_assignment},
      {"docker run -e OPENAI_API_KEY=abc -it img", K::secret_assignment},
      {"kubectl create secret generic s --from-literal=password=hunter2", K::secret_assignment},
      {"terraform apply -var=\"db_password=hunter2\"", K::secret_assignment},
      {"set -gx NPM_TOKEN abc123", K::secret_assignment},
      {"curl -H 'Authorization: Bearer abcdefgh12345' https://x", K::authorization_header},
      {"curl -H \"Authorization: Basic dXNlcjpwYXNz\" https://x", K::authorization_header},
      {"curl -H 'x-api-key: abcdefgh12345' https://api.example.com", K::authorization_header},
      {"curl --header 'PRIVATE-TOKEN: abcdefgh12345' https://gitlab/api", K::authorization_header},
  });
}

TEST(FindSecret, LookAlikesOfContextsAreNone) {
  using K = SecretKind;
  expect_kinds({
      {"export GITHUB_TOKEN=$TOKEN", K::none},
      {"export GITHUB_TOKEN=\"$(gh auth token)\"", K::none},
      {"GITHUB_TOKEN=`cat ~/.token` make", K::none},
      {"export TOKEN=${TOKEN:-x}", K::none},
      {"curl -H \"Authorization: Bearer $TOKEN\" https://x", K::none},
      {"curl -H 'Authorization: Bearer <token>' https://x", K::none},
      {"mysql -u root -p app", K::none},
      {"mysql -u root -p", K::none},
      {"mysql -P3306 -h db", K::none},
      {"grep -pattern mysql.log", K::none},
      {"sshpass -f ~/.pw ssh host", K::none},
      {"sshpass -p \"$PW\" ssh host", K::none},
      {"git log --format=%H -1", K::none},
      {"git rev-parse HEAD 3f1a2b9c4d5e6f708192a3b4c5d6e7f8091a2b3c", K::none},
      {"sha256sum f # e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", K::none},
      {"docker pull img@sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       K::none},
      {"kubectl delete pod 123e4567-e89b-12d3-a456-426614174000", K::none},
      {"echo aGVsbG8gd29ybGQ= | base64 -d", K::none},
      {"curl https://example.com/a?b=c", K::none},
      {"git clone https://git@github.com/o/r.git", K::none},
      {"git clone ssh://git@github.com:22/o/r.git", K::none},
      {"psql postgres://app:$PGPASS@db/app", K::none},
      {"ssh -o PasswordAuthentication=no host", K::none},
      {"ssh -o PubkeyAuthentication=yes user@host", K::none},
      {"gh auth token", K::none},
      {"kubectl get secret db-password -o jsonpath='{.data.password}'", K::none},
      {"grep -r TOKEN= .env", K::none},
      {"grep -r 'API_KEY=' .", K::none},
      {"export TOKEN_FILE=~/.token", K::none},
      {"docker login --password-stdin -u me", K::none},
      {"pg_dump --no-password app", K::none},
      {"myprog --ask-password=false", K::none},
      {"docker run -u 1000:1000 img", K::none},
      {"curl -u admin https://x", K::none},
      {"rclone --password -v", K::none},
      {"set -x PATH ~/bin $PATH", K::none},
      {"echo the secret of a token is its secrecy", K::none},
      {"vault kv get secret/app", K::none},
  });
}

TEST(SecretUnderRule, OwnWordsAndTheSwitch) {
  const std::string words = "corp-internal\n\nsk_test_\nlast-without-newline";
  const SecretRule on{true, {words}};
  const SecretRule off{false, {words}};
  const std::string github = "echo ghp_" + alnum(36);
  struct Case {
    std::string line;
    SecretRule rule;
    SecretKind kind;
  };
  const Case cases[] = {
      {"ssh corp-internal.example.com", on, SecretKind::own_word},
      {"stripe x --api-key sk_test_abc", off, SecretKind::own_word},
      {"echo last-without-newline", on, SecretKind::own_word},
      {"ls -la", on, SecretKind::none},  // the empty line matches nothing
      {github, on, SecretKind::github_token},
      {github, off, SecretKind::none},
      {github, {true, {}}, SecretKind::github_token},
      {"ssh corp-internal", {true, {}}, SecretKind::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + (c.rule.detect ? " (on)" : " (off)"));
    EXPECT_EQ(secret_under_rule(c.line, c.rule), c.kind);
  }
}

TEST(SecretKindText, EveryKindHasItsWords) {
  for (int kind = static_cast<int>(SecretKind::aws_access_key);
       kind <= static_cast<int>(SecretKind::own_word); ++kind) {
    SCOPED_TRACE(kind);
    const std::string_view text = secret_kind_text(static_cast<SecretKind>(kind));
    EXPECT_TRUE(text.starts_with("a ") || text.starts_with("an ") || text.starts_with("one "))
        << text;
  }
}

}  // namespace

namespace {

// A line that holds what one rule needs, from the rule's family, for the candidate scan's tables.
struct Trigger {
  std::string what;
  std::string text;
};

std::vector<Trigger> one_of_each_rule() {
  return {
      {"AWS key", "AKIA" + run_of(kUpperDigits, 16)},
      {"JSON web token", "eyJ" + alnum(12) + "." + alnum(12) + "." + alnum(12)},
      {"Slack webhook", "https://hooks.slack.com/services/" + alnum(20)},
      {"private key", "'-----BEGIN OPENSSH PRIVATE KEY-----'"},
      {"assignment", "export DB_PASSWORD=hunter2"},
      {"option with =", "mysql --password=hunter2"},
      {"dashed name", "--client-secret=abc"},
      {"key header", "-H 'x-api-key: abcdefgh12345'"},
      {"authorization", "-H \"Authorization: Bearer abcdefgh12345\""},
      {"URL password", "https://me:hunter2@git.example.com/r"},
      {"secret option", "--token abc123"},
      {"openssl", "-passin pass:hunter2"},
      {"mysql glued", "mysql -uroot -phunter2"},
      {"sshpass", "sshpass -p hunter2 ssh host"},
      {"login", "docker login -p hunter2 -u me"},
      {"redis", "redis-cli -a hunter2"},
      {"ldap", "ldapsearch -w hunter2 -x"},
      {"curl user", "curl -u admin:hunter2 https://x"},
      {"keytool", "keytool -list -storepass hunter2"},
      {"keytool key", "keytool -keypass hunter2"},
      {"fish set", "set -gx NPM_TOKEN abc123"},
  };
}

// Ordinary lines: none of them meets a condition of the scan.
const std::vector<std::string> kOrdinaryLines = {
    "git commit -m 'fix the token refresh'",
    "docker run --rm -it -v $PWD:/src python:3.11-slim bash",
    "kubectl get pods -n web -o wide",
    "curl -s -X POST https://api.example.com/v1/items -d '{\"field0\": \"update docs\"}'",
    "ssh -i ~/.ssh/id_ed25519 deploy@web.example.com",
    "export PATH=$HOME/.local/bin:$PATH",
    "mkdir -p build && cd build",
    "tar xzf release-0.8.tgz",
    "ls -la /etc/systemd/system",
    "python3 -m http.server 1764",
    "git log --oneline 3f1a2b9..8c9d0e1",
    "ps aux | grep nginx",
    "",
    "q",
};

// `text` after ordinary bytes of every length up to a few windows, alone and with more words after
// it, so that each of its bytes falls at every place in a block and a window of the scan.
std::vector<std::string> at_every_offset(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t before = 0; before <= 130; ++before) {
    std::string line;
    for (size_t i = 0; i < before; ++i)
      line += i % 8 == 7 ? ' ' : "ab c:d/e-"[i % 9];
    if (before > 0) line += ' ';
    lines.push_back(line + text);
    lines.push_back(line + text + " tail words");
  }
  return lines;
}

}  // namespace

TEST(MayHoldSecret, EachRuleIsACandidateWhereverItStands) {
  for (const Trigger& trigger : one_of_each_rule()) {
    SCOPED_TRACE(trigger.what);
    for (const std::string& line : at_every_offset(trigger.text)) {
      SCOPED_TRACE(line);
      ASSERT_TRUE(find_token_format(line) != SecretKind::none ||
                  find_secret_in_context(line) != SecretKind::none);
      EXPECT_TRUE(may_hold_secret(line));
      EXPECT_TRUE(may_hold_secret_bytewise(line));
    }
  }
}

TEST(MayHoldSecret, OrdinaryLinesAreNoCandidates) {
  for (const std::string& text : kOrdinaryLines) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(may_hold_secret(text));
    EXPECT_FALSE(may_hold_secret_bytewise(text));
    // Long lines of them too, over many blocks and windows.
    std::string joined;
    for (int i = 0; i < 20; ++i)
      joined += text + " ; ";
    EXPECT_FALSE(may_hold_secret(joined));
  }
}

namespace {

// Lines put together at random from pieces of credentials, near misses and ordinary words.
struct RandomLines {
  std::vector<std::string> pieces;
  uint64_t state;

  uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }

  std::string line() {
    std::string line;
    const size_t count = next() % 12;
    for (size_t i = 0; i < count; ++i) {
      if (next() % 4 == 0) {
        line += run_of(next() % 2 == 0 ? kAlnum : kUpperDigits, next() % 30);
      } else {
        line += pieces[next() % pieces.size()];
      }
    }
    return line;
  }
};

RandomLines random_lines() {
  std::vector<std::string> pieces = {" ",          "\t",          "'",
                                     "\"",         "=",           ":",
                                     "@",          "//",          "://",
                                     "-",          "--",          "-p",
                                     "-a",         "-w",          "-u",
                                     "set",        "pass",        "TOKEN",
                                     "_KEY",       "PWD",         "ss",
                                     "-----",      ";",           "|",
                                     "&",          "(",           ")",
                                     "$",          "`",           "/",
                                     ".",          "_",           "mysql",
                                     "sshpass",    "login",       "redis-cli",
                                     "ldap",       "curl",        "keytool",
                                     "storepass",  "-keypass",    "Authorization:",
                                     "X-API-KEY:", "Bearer",      "hunter2",
                                     "BEGIN",      "PRIVATE KEY", "AKIA",
                                     "ghp_",       "eyJ",         "hooks.slack.com/services/",
                                     "sk-",        "git",         "docker",
                                     "\x83",       "\xff"};
  for (const Trigger& trigger : one_of_each_rule())
    pieces.push_back(trigger.text);
  return {pieces, 42};
}

}  // namespace

// The scan lets a line go only where the rules find nothing, and both ways of it agree.
TEST(MayHoldSecret, LetsGoOnlyWhatTheRulesFindNothingIn) {
  RandomLines lines = random_lines();
  size_t candidates = 0;
  for (int round = 0; round < 200000; ++round) {
    const std::string line = lines.line();
    const bool candidate = may_hold_secret(line);
    ASSERT_EQ(candidate, may_hold_secret_bytewise(line)) << line;
    candidates += candidate;
    if (!candidate) {
      ASSERT_EQ(find_token_format(line), SecretKind::none) << line;
      ASSERT_EQ(find_secret_in_context(line), SecretKind::none) << line;
    }
  }
  // The property says something only where some lines are let go.
  EXPECT_LT(candidates, 200000u);
}

// The search over runs of token bytes finds what the byte loop finds, the same kind at the same
// leftmost place: tokens after runs one byte short of a candidate and long enough, glued to a
// word, after and before a private key's line, and in the last bytes of the line.
TEST(FindTokenFormat, TheSearchOverRunsAgreesWithTheByteLoop) {
  const std::string key = "-----BEGIN RSA PRIVATE KEY-----";
  const std::string fillers[] = {
      "",
      std::string(19, 'a') + " ",
      std::string(20, 'b') + " ",
      "x/" + std::string(45, 'c') + " ",
      "glued",
      "glued-",
      key + " ",
      "x" + key + " ",
  };
  for (const Trigger& trigger : one_of_each_rule()) {
    SCOPED_TRACE(trigger.what);
    for (const std::string& filler : fillers) {
      SCOPED_TRACE(filler);
      for (const std::string& line : at_every_offset(filler + trigger.text)) {
        for (const std::string& padded : {line, std::string(140, ' ') + line, line + " " + key}) {
          ASSERT_EQ(find_token_format(padded), find_token_format_bytewise(padded)) << padded;
        }
      }
    }
  }
  // Long lines of random pieces.
  RandomLines lines = random_lines();
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    for (int i = 0; i < 12; ++i)
      line += lines.line();
    ASSERT_EQ(find_token_format(line), find_token_format_bytewise(line)) << line;
  }
}
