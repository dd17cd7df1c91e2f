// Writes a reproducible shell history to standard output: a mix of everyday commands, some
// pipelines, some long lines and some invocations of q, with chosen words planted at chosen
// distances from the end (distance 0 is the newest line; "oldest" is the first line).
//
//   make_history SEED BYTES [WORD@DISTANCE ...]
//
// No generated line contains a planted word, so each planted word occurs in exactly one line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// splitmix64: the same sequence on every platform and compiler, unlike the standard
// distributions.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  template <size_t N>
  const char* pick(const char* const (&choices)[N]) {
    return choices[below(N)];
  }
};

const char* const kFiles[] = {
    "main.c",      "parser.cc",   "README.md",   "Makefile",          "src/app.py",
    "config.yaml", "notes.txt",   "lib/util.rs", "index.html",        "a.out",
    "build.log",   "test_all.sh", "Cargo.toml",  "docker-compose.yml"};
const char* const kDirs[] = {"~/src/project",       "..", "/var/log/nginx", "build", "~/Downloads",
                             "/etc/systemd/system", "-",  "src/components", "/tmp",  "~"};
const char* const kHosts[] = {"build01",        "db-primary",       "web3.example.org",
                              "pi@raspberrypi", "deploy@10.0.3.17", "bastion",
                              "gpu-box",        "ci-runner-2"};
const char* const kBranches[] = {
    "main",          "develop", "feature/login-form", "fix/crash-on-empty", "release-2.4",
    "topic/speedup", "HEAD~3",  "origin/main"};
const char* const kImages[] = {"debian:bookworm",  "postgres:15", "redis:7-alpine", "nginx:latest",
                               "python:3.11-slim", "node:20",     "alpine:3.19"};
const char* const kMessages[] = {
    "fix typo",     "add tests for the parser", "refactor config loading",
    "bump version", "handle empty input",       "wip",
    "update docs",  "speed up the hot loop",    "revert broken change"};
const char* const kWords[] = {"make",  "git",  "ssh", "docker", "ls", "log", "test",
                              "build", "push", "vim", "grep",   "cd", "tar", "curl"};

std::string number(Random& random, size_t below) {
  return std::to_string(random.below(below));
}

std::string git_line(Random& random) {
  switch (random.below(9)) {
    case 0:
      return "git status";
    case 1:
      return std::string("git commit -am '") + random.pick(kMessages) + "'";
    case 2:
      return "git log --oneline -" + number(random, 50);
    case 3:
      return std::string("git push origin ") + random.pick(kBranches);
    case 4:
      return std::string("git checkout ") + random.pick(kBranches);
    case 5:
      return std::string("git diff ") + random.pick(kBranches) + " -- " + random.pick(kFiles);
    case 6:
      return std::string("git add ") + random.pick(kFiles);
    case 7:
      return "git rebase -i HEAD~" + number(random, 10);
    default:
      return "git pull --rebase";
  }
}

std::string make_line(Random& random) {
  switch (random.below(5)) {
    case 0:
      return "make";
    case 1:
      return "make -j" + number(random, 32);
    case 2:
      return "make test";
    case 3:
      return "make clean all";
    default:
      return "make -C build install";
  }
}

std::string docker_line(Random& random) {
  switch (random.below(5)) {
    case 0:
      return "docker ps -a";
    case 1:
      return std::string("docker run --rm -it -v $PWD:/src ") + random.pick(kImages) + " bash";
    case 2:
      return "docker compose up -d";
    case 3:
      return "docker logs -f web-" + number(random, 9);
    default:
      return std::string("docker pull ") + random.pick(kImages);
  }
}

std::string pipeline_line(Random& random) {
  switch (random.below(5)) {
    case 0:
      return "grep -rn TODO src | sort | uniq -c | sort -rn | head -" + number(random, 40);
    case 1:
      return "ps aux | grep python | awk '{print $2}' | xargs kill -" + number(random, 16);
    case 2:
      return "cat access.log | cut -d' ' -f1 | sort -u | wc -l";
    case 3:
      return std::string("find . -name '*.o' -newer ") + random.pick(kFiles) + " | xargs rm";
    default:
      return "du -sh * | sort -h | tail -n " + number(random, 20);
  }
}

// A one-liner of several hundred to a few thousand bytes, as pasted loops and requests are.
std::string long_line(Random& random) {
  std::string line = "curl -s -X POST https://api.example.com/v1/items -d '{";
  const size_t fields = 20 + random.below(200);
  for (size_t i = 0; i < fields; ++i)
    line += "\"field" + std::to_string(i) + "\": \"" + random.pick(kMessages) + "\", ";
  return line + "\"end\": 1}' | jq .";
}

// An invocation of q itself, which q passes over.
std::string q_line(Random& random) {
  switch (random.below(5)) {
    case 0:
      return "q";
    case 1:
      return std::string("q ") + random.pick(kWords);
    case 2:
      return std::string("qp ") + random.pick(kWords);
    case 3:
      return "q all:clean";
    default:
      return std::string("qq ") + random.pick(kWords);
  }
}

std::string any_line(Random& random) {
  const size_t roll = random.below(1000);
  if (roll < 180) return git_line(random);
  if (roll < 300) return make_line(random);
  if (roll < 400) return std::string("cd ") + random.pick(kDirs);
  if (roll < 490) return std::string("ls -la ") + random.pick(kDirs);
  if (roll < 550) return std::string("ssh ") + random.pick(kHosts);
  if (roll < 640) return docker_line(random);
  if (roll < 740) return pipeline_line(random);
  if (roll < 800) return std::string("vim ") + random.pick(kFiles);
  if (roll < 850) return std::string("less ") + random.pick(kFiles);
  if (roll < 890) return "python3 -m http.server " + number(random, 9000);
  if (roll < 930) return "tar xzf release-" + number(random, 5) + "." + number(random, 20) + ".tgz";
  if (roll < 986) return q_line(random);
  if (roll < 990) return long_line(random);
  return "echo $PATH";
}

bool holds_any(const std::string& line, const std::map<long, std::string>& planted) {
  for (const auto& entry : planted)
    if (line.find(entry.second) != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s SEED BYTES [WORD@DISTANCE ...]\n", argv[0]);
    return 2;
  }
  Random random{strtoull(argv[1], nullptr, 10)};
  const size_t bytes = strtoull(argv[2], nullptr, 10);
  constexpr long kOldest = -1;
  std::map<long, std::string> planted;  // distance from the end, or kOldest
  for (int i = 3; i < argc; ++i) {
    const char* const at = strrchr(argv[i], '@');
    if (at == nullptr) return 2;
    const long distance = strcmp(at + 1, "oldest") == 0 ? kOldest : strtol(at + 1, nullptr, 10);
    planted[distance] = std::string(argv[i], static_cast<size_t>(at - argv[i]));
  }
  std::vector<std::string> lines;
  size_t total = 0;
  while (total < bytes) {
    std::string line = any_line(random);
    if (holds_any(line, planted)) continue;
    total += line.size() + 1;
    lines.push_back(std::move(line));
  }
  const long count = static_cast<long>(lines.size());
  for (const auto& [distance, word] : planted) {
    const long index = distance == kOldest ? 0 : count - 1 - distance;
    if (index < 0) continue;  // the history is too short for this distance
    lines[static_cast<size_t>(index)] = word + " apply -var-file=prod.tfvars";
  }
  for (const std::string& line : lines) {
    fwrite(line.data(), 1, line.size(), stdout);
    fputc('\n', stdout);
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
