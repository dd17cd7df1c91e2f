// The secret detector on generated, realistic command lines: recall on credentials of every kind
// in the commands that carry them, false alarms on ordinary commands (git, docker, kubectl, ssh,
// curl with variables, ...), the scan's throughput over 100 MB, and the cost of judging one line
// of 1 KB as record does (the rule's look for the words file included). Prints Markdown.
// Usage: secrets_bench [SEED]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "q.h"

namespace {

std::mt19937_64 rng;

size_t pick(size_t count) {
  return std::uniform_int_distribution<size_t>(0, count - 1)(rng);
}

const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const std::string kBase64Url = kAlnum + "-_";
const std::string kHex = "0123456789abcdef";

std::string random_of(const std::string& alphabet, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text += alphabet[pick(alphabet.size())];
  return text;
}

template <typename T>
const T& one_of(const std::vector<T>& items) {
  return items[pick(items.size())];
}

std::string word() {
  static const std::vector<std::string> words = {
      "app",     "api",     "web",      "db",     "prod",  "staging", "main",
      "feature", "fix",     "build",    "deploy", "users", "orders",  "cache",
      "worker",  "backend", "frontend", "infra",  "docs",  "test"};
  return one_of(words);
}

// A credential of each kind, with the variable names and commands that carry it.
struct Generated {
  std::string kind;
  std::string line;
};

std::string github_token() {
  return one_of<std::string>({"ghp_", "gho_", "ghu_", "ghs_", "ghr_"}) + random_of(kAlnum, 36);
}

std::vector<Generated> credentials(size_t each) {
  std::vector<Generated> all;
  auto add = [&](const std::string& kind, auto make) {
    for (size_t i = 0; i < each; ++i)
      all.push_back({kind, make()});
  };
  const std::string host = "git.example.com";
  add("AWS access key", [] {
    const std::string key = one_of<std::string>({"AKIA", "ASIA"}) + random_of(kUpperDigits, 16);
    return one_of<std::string>(
        {"export AWS_ACCESS_KEY_ID=" + key, "aws configure set aws_access_key_id " + key,
         "docker run -e AWS_ACCESS_KEY_ID=" + key + " amazon/aws-cli s3 ls"});
  });
  add("GitHub token", [&] {
    const std::string token =
        pick(4) == 0 ? "github_pat_" + random_of(kAlnum, 22) + "_" + random_of(kAlnum, 59)
                     : github_token();
    return one_of<std::string>(
        {"export GITHUB_TOKEN=" + token,
         "git clone https://" + token + "@github.com/" + word() + "/" + word() + ".git",
         "curl -H 'Authorization: token " + token + "' https://api.github.com/user",
         "echo " + token + " | gh auth login --with-token"});
  });
  add("GitLab token", [&] {
    const std::string token = "glpat-" + random_of(kBase64Url, 20);
    return one_of<std::string>(
        {"curl --header \"PRIVATE-TOKEN: " + token + "\" https://gitlab.com/api/v4/projects",
         "git clone https://oauth2:" + token + "@gitlab.com/" + word() + "/" + word() + ".git",
         "export GITLAB_TOKEN=" + token});
  });
  add("Slack token", [] {
    const std::string token = one_of<std::string>({"xoxb-", "xoxp-"}) +
                              random_of("0123456789", 12) + "-" + random_of("0123456789", 13) +
                              "-" + random_of(kAlnum, 24);
    return one_of<std::string>(
        {"curl -H 'Authorization: Bearer " + token + "' https://slack.com/api/auth.test",
         "export SLACK_BOT_TOKEN=" + token});
  });
  add("Slack webhook", [] {
    return "curl -X POST -d '{\"text\":\"deployed\"}' https://hooks.slack.com/services/T" +
           random_of(kUpperDigits, 8) + "/B" + random_of(kUpperDigits, 8) + "/" +
           random_of(kAlnum, 24);
  });
  add("Stripe live key", [] {
    const std::string key = one_of<std::string>({"sk_live_", "rk_live_"}) + random_of(kAlnum, 24);
    return one_of<std::string>({"curl https://api.stripe.com/v1/charges -u " + key + ":",
                                "stripe customers list --api-key " + key});
  });
  add("npm token", [] {
    const std::string token = "npm_" + random_of(kAlnum, 36);
    return one_of<std::string>({"npm config set //registry.npmjs.org/:_authToken " + token,
                                "echo //registry.npmjs.org/:_authToken=" + token + " >> ~/.npmrc"});
  });
  add("PyPI token", [] {
    return "twine upload -u __token__ -p pypi-AgEIcHlwaS5vcmc" + random_of(kBase64Url, 120) +
           " dist/*";
  });
  add("Google API key", [] {
    return "curl \"https://maps.googleapis.com/maps/api/geocode/json?address=x&key=AIza" +
           random_of(kBase64Url, 35) + "\"";
  });
  add("OpenAI key", [] {
    const std::string key = "sk-proj-" + random_of(kBase64Url, 156);
    return one_of<std::string>({"export OPENAI_API_KEY=" + key,
                                "curl https://api.openai.com/v1/models -H \"Authorization: "
                                "Bearer " +
                                    key + "\""});
  });
  add("Anthropic key", [] {
    const std::string key = "sk-ant-api03-" + random_of(kBase64Url, 93) + "AA";
    return one_of<std::string>(
        {"export ANTHROPIC_API_KEY=" + key,
         "curl https://api.anthropic.com/v1/messages -H \"x-api-key: " + key + "\""});
  });
  add("Hugging Face token",
      [] { return "huggingface-cli login --token hf_" + random_of(kAlnum, 34); });
  add("DigitalOcean token", [] { return "doctl auth init -t dop_v1_" + random_of(kHex, 64); });
  add("private key", [] {
    return "echo '-----BEGIN " + one_of<std::string>({"OPENSSH", "RSA", "EC"}) +
           " PRIVATE KEY-----' > ~/.ssh/id_" + word();
  });
  add("password in a URL", [&] {
    return one_of<std::string>(
        {"git clone https://" + word() + ":" + random_of(kAlnum, 12) + "@" + host + "/" + word() +
             ".git",
         "psql postgres://" + word() + ":" + random_of(kAlnum, 16) + "@db." + word() + ":5432/" +
             word(),
         "redis-cli -u redis://default:" + random_of(kAlnum, 20) + "@cache:6379"});
  });
  add("password option", [] {
    const std::string password = random_of(kAlnum, 10);
    return one_of<std::string>({"mysql -u root -p" + password + " " + word(),
                                "mysqldump -uroot -p" + password + " " + word() + " > dump.sql",
                                "sshpass -p " + password + " ssh deploy@" + word(),
                                "mysql --password=" + password + " -h db",
                                "curl -u admin:" + password + " https://" + word() + ".local"});
  });
  add("secret assignment", [] {
    const std::string value = random_of(kAlnum, 24);
    return one_of<std::string>(
        {"export DB_PASSWORD=" + value, "PGPASSWORD=" + value + " psql -h db -U app",
         "export AWS_SECRET_ACCESS_KEY=" + random_of(kAlnum + "/+", 40),
         "docker run -e POSTGRES_PASSWORD=" + value + " -d postgres:16",
         "export STRIPE_API_KEY=" + value, "set -gx VAULT_TOKEN " + value,
         "kubectl create secret generic " + word() + " --from-literal=password=" + value});
  });
  add("authorization header", [] {
    return "curl -H \"Authorization: Bearer " + random_of(kBase64Url, 40) + "\" https://" + word() +
           ".example.com/api";
  });
  return all;
}

std::string uuid() {
  return random_of(kHex, 8) + "-" + random_of(kHex, 4) + "-" + random_of(kHex, 4) + "-" +
         random_of(kHex, 4) + "-" + random_of(kHex, 12);
}

// An ordinary command line, of the shapes that fill a developer's history.
std::string ordinary_line() {
  const std::string w = word();
  const std::vector<std::string> lines = {
      "git commit -m 'fix " + w + " token refresh'",
      "git checkout -b feature/" + w + "-secret-rotation",
      "git show " + random_of(kHex, 40),
      "git log --oneline " + random_of(kHex, 7) + ".." + random_of(kHex, 7),
      "git push origin " + w,
      "git clone git@github.com:" + w + "/" + word() + ".git",
      "git clone https://github.com/" + w + "/" + word() + ".git",
      "git rebase -i HEAD~" + std::to_string(1 + pick(9)),
      "docker build -t registry.example.com/" + w + ":" + random_of(kHex, 12) + " .",
      "docker pull " + w + "@sha256:" + random_of(kHex, 64),
      "docker run --rm -it -e DB_PASSWORD=$DB_PASSWORD -p 8080:80 " + w,
      "docker run -u 1000:1000 -v $PWD:/src " + w,
      "docker login -u " + w + " --password-stdin < ~/.docker-token",
      "kubectl get pods -n " + w + " -o wide",
      "kubectl logs -f deploy/" + w + " --since=1h",
      "kubectl get secret " + w + "-token -o jsonpath='{.data.token}' | base64 -d",
      "kubectl delete pod " + w + "-" + random_of(kHex, 10) + "-" + random_of(kAlnum, 5),
      "kubectl describe node ip-10-0-" + std::to_string(pick(255)) + "-" +
          std::to_string(pick(255)),
      "ssh -i ~/.ssh/id_ed25519 deploy@" + w + ".example.com",
      "ssh -o PasswordAuthentication=no " + w,
      "scp dist/" + w + ".tar.gz deploy@" + w + ":/srv/",
      "curl -H \"Authorization: Bearer $TOKEN\" https://api.example.com/" + w,
      "curl -H \"Authorization: Bearer $(gcloud auth print-access-token)\" https://" + w,
      "curl -fsSL https://" + w + ".example.com/install.sh | sh",
      "curl -u \"$USER:$PASS\" https://" + w + ".local/api",
      "curl -s https://api.example.com/" + w + "?page=" + std::to_string(pick(20)),
      "export GITHUB_TOKEN=$(gh auth token)",
      "export VAULT_TOKEN=\"$(vault print token)\"",
      "export PATH=$HOME/.local/bin:$PATH",
      "export KUBECONFIG=~/.kube/" + w,
      "mysql -u root -p " + w,
      "psql -h db -U " + w + " " + w,
      "psql postgres://" + w + "@localhost/" + w,
      "echo " + random_of(kBase64Url, 12) + " | base64 -d",
      "sha256sum " + w + ".tar.gz",
      "grep -rn 'api_key' src/",
      "grep -r TOKEN= .env.example",
      "vault kv get secret/" + w,
      "aws s3 ls s3://" + w + "-bucket/",
      "aws sts get-caller-identity",
      "terraform plan -var-file=" + w + ".tfvars",
      "make -j8 " + w,
      "cd ~/src/" + w,
      "ls -la " + w,
      "vim src/" + w + "/secrets.py",
      "python3 manage.py " + w,
      "npm run " + w,
      "npm install --save " + w,
      "journalctl -u " + w + " --since today",
      "systemctl restart " + w,
      "tail -f /var/log/" + w + ".log",
      "ps aux | grep " + w,
      "openssl x509 -in " + w + ".crt -noout -text",
      "ssh-keygen -t ed25519 -C " + w + "@example.com",
      "gpg --verify " + w + ".sig",
      "echo " + uuid(),
      "helm upgrade --install " + w + " ./chart --set image.tag=" + random_of(kHex, 7),
      "cargo build --release",
      "go test ./... -run Test" + w,
  };
  return one_of(lines);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  rng.seed(argc > 1 ? strtoull(argv[1], nullptr, 10) : 42);
  const SecretRule rule{true, {}};

  // Recall, per kind and over all.
  const std::vector<Generated> generated = credentials(1000);
  std::map<std::string, std::pair<size_t, size_t>> per_kind;  // found, all
  size_t found = 0;
  for (const Generated& g : generated) {
    const bool hit = secret_under_rule(g.line, rule) != SecretKind::none;
    found += hit;
    per_kind[g.kind].first += hit;
    ++per_kind[g.kind].second;
  }
  // False alarms.
  constexpr size_t kOrdinary = 100000;
  size_t alarms = 0;
  std::map<std::string, size_t> alarm_examples;
  for (size_t i = 0; i < kOrdinary; ++i) {
    const std::string line = ordinary_line();
    if (secret_under_rule(line, rule) != SecretKind::none && ++alarms && alarm_examples.size() < 5)
      ++alarm_examples[line];
  }

  // Throughput over 100 MB of ordinary lines with a credential in one line of a thousand.
  std::string history;
  while (history.size() < (size_t{100} << 20)) {
    history += pick(1000) == 0 ? one_of(generated).line : ordinary_line();
    history += '\n';
  }
  auto start = std::chrono::steady_clock::now();
  const LineList lines = lines_holding_secrets(history, rule);
  const double scan_seconds = seconds_since(start);
  free(lines.lines);

  // One line of 1 KB, judged as record judges it: the rule loaded (no words file), then the line.
  // A long commit message, ordinary words and paths, no secret: every check runs to the end.
  std::string long_line = "git commit -m '";
  while (long_line.size() < 1023)
    long_line += word() + (pick(4) == 0 ? "/" + word() + ".py: " : " ");
  long_line.resize(1023);
  long_line += "'";
  const Environment environment = read_environment();
  constexpr int kJudgements = 20000;
  size_t held = 0;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kJudgements; ++i) {
    LoadedSecretRule loaded = load_secret_rule(environment);
    held += secret_under_rule(long_line, loaded.rule) != SecretKind::none;
    free(loaded.words.data);
  }
  const double judge_us = seconds_since(start) * 1e6 / kJudgements;

  printf("## Secrets: the detector on generated command lines\n\n");
  printf(
      "`build/release/bench/secrets_bench` (seed %s): credentials of every kind in the commands "
      "that carry them, and ordinary commands (git, docker, kubectl, ssh, curl with "
      "variables, ...).\n\n",
      argc > 1 ? argv[1] : "42");
  printf("| measure | value | goal |\n|---|---|---|\n");
  printf("| recall on %zu credentials | %.2f %% | as high as it goes |\n", generated.size(),
         100.0 * double(found) / double(generated.size()));
  printf("| false alarms on %zu ordinary lines | %.3f %% (%zu) | none |\n", kOrdinary,
         100.0 * double(alarms) / double(kOrdinary), alarms);
  printf("| scan of %zu MB (%zu lines found) | %.0f ms, %.0f MB/s | at most 1 s |\n",
         history.size() >> 20, lines.count, scan_seconds * 1e3,
         double(history.size()) / double(1 << 20) / scan_seconds);
  printf("| judging a 1 KB line as record does%s | %.2f us | at most 50 us |\n",
         held ? " (found)" : "", judge_us);
  printf("\n| kind | found |\n|---|---|\n");
  for (const auto& [kind, counts] : per_kind)
    printf("| %s | %zu of %zu |\n", kind.c_str(), counts.first, counts.second);
  for (const auto& [line, count] : alarm_examples)
    printf("\nfalse alarm: `%s`\n", line.c_str());
  return 0;
}
