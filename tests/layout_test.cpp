// The layout of src/: two programs on one core. Each module (a .h and its .cpp) uses the core and
// its own program's modules, never the other program's; the core uses only itself; the includes
// form no cycle between modules; every text reported is in core/messages.h; and each module with
// code has its unit test file, named after it, in the tests' folder of the same name; and no test
// suite spans two end-to-end files; the README's code map names every module.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Modules by their path under src/ without the ending ("q/select"), each with the modules that
// its files include.
using IncludeGraph = std::map<std::string, std::set<std::string>>;

std::string module_of(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

// The folder a module lies in: "core", "q" or "q-history"; empty for one at the top.
std::string program_of(const std::string& module) {
  const size_t slash = module.find('/');
  return slash == std::string::npos ? std::string() : module.substr(0, slash);
}

// Why `from` may not include `to`, or empty when it may.
std::string layout_fault(const std::string& from, const std::string& to) {
  const std::string from_program = program_of(from);
  const std::string to_program = program_of(to);
  if (to_program == "core" || to_program == from_program) return {};
  if (from_program == "core") return "the core uses only the core";
  return "a program uses only the core and its own modules";
}

// A cycle of modules as the path that closes it (first and last the same), or empty for none.
std::vector<std::string> find_cycle(const IncludeGraph& graph) {
  enum class Mark { unseen, on_path, done };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::vector<std::string> cycle;
  auto visit = [&](auto&& self, const std::string& module) -> void {
    marks[module] = Mark::on_path;
    path.push_back(module);
    const auto edges = graph.find(module);
    if (edges != graph.end()) {
      for (const std::string& next : edges->second) {
        if (!cycle.empty()) return;
        if (next == module) continue;  // a module's .cpp includes its own header
        if (marks[next] == Mark::on_path) {
          cycle.assign(std::find(path.begin(), path.end(), next), path.end());
          cycle.push_back(next);
          return;
        }
        if (marks[next] == Mark::unseen) self(self, next);
      }
    }
    path.pop_back();
    marks[module] = Mark::done;
  };
  for (const auto& [module, edges] : graph) {
    if (cycle.empty() && marks[module] == Mark::unseen) visit(visit, module);
  }
  return cycle;
}

std::string joined(const std::vector<std::string>& modules) {
  std::string text;
  for (const std::string& module : modules)
    text += (text.empty() ? "" : " -> ") + module;
  return text;
}

// Builds a graph from "file includes file" pairs, as the files of src/ give them.
IncludeGraph graph_of(const std::vector<std::pair<std::string, std::string>>& includes) {
  IncludeGraph graph;
  for (const auto& [file, included] : includes)
    graph[module_of(file)].insert(module_of(included));
  return graph;
}

TEST(Layout, FindsACycleBetweenModulesThroughAnyOfTheirFiles) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> includes;
    std::string cycle;  // empty for none
  };
  const Case cases[] = {
      {"none", {{"q/a.cpp", "q/a.h"}, {"q/a.h", "core/b.h"}, {"q/c.cpp", "q/a.h"}}, ""},
      {"a header and the other's source",
       {{"q/a.h", "q/b.h"}, {"q/b.cpp", "q/a.h"}, {"q/b.cpp", "q/b.h"}},
       "q/a -> q/b -> q/a"},
      {"three modules",
       {{"q/a.cpp", "q/b.h"}, {"q/b.cpp", "q/c.h"}, {"q/c.h", "q/a.h"}},
       "q/a -> q/b -> q/c -> q/a"},
      {"a diamond",
       {{"q/a.h", "q/b.h"}, {"q/a.h", "q/c.h"}, {"q/b.h", "q/d.h"}, {"q/c.h", "q/d.h"}},
       ""},
      {"a module and itself", {{"q/a.cpp", "q/a.h"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(joined(find_cycle(graph_of(c.includes))), c.cycle);
  }
}

TEST(Layout, EachProgramUsesTheCoreAndItselfOnly) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case cases[] = {
      {"q/select", "core/search", true},
      {"q-history/forget", "core/trust", true},
      {"q/select", "q/history", true},
      {"core/trust", "core/base", true},
      {"q/history", "q-history/remove_lines", false},
      {"q-history/import", "q/history", false},
      {"core/append", "q/history", false},
      {"core/base", "q-history/record", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " includes " + c.to);
    EXPECT_EQ(layout_fault(c.from, c.to).empty(), c.allowed);
  }
}

// The `#include "..."` lines of a file, as paths under src/.
std::vector<std::string> quoted_includes(const fs::path& file) {
  std::vector<std::string> included;
  std::ifstream in(file);
  const std::string directive = "#include \"";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(directive, 0) != 0) continue;
    const size_t end = line.find('"', directive.size());
    if (end != std::string::npos)
      included.push_back(line.substr(directive.size(), end - directive.size()));
  }
  return included;
}

// Every file of the programs and the core; src/q.h, which gathers every header for the tests,
// the fuzz targets and the benchmarks, is none of them.
std::vector<std::string> source_files() {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(Q_SOURCE_DIR)) {
    const std::string ending = entry.path().extension().string();
    if (!entry.is_regular_file() || (ending != ".h" && ending != ".cpp")) continue;
    const std::string file = fs::relative(entry.path(), Q_SOURCE_DIR).generic_string();
    if (!program_of(file).empty()) files.push_back(file);
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Layout, SourcesFollowTheLayoutAndFormNoCycle) {
  const std::vector<std::string> files = source_files();
  ASSERT_GT(files.size(), 20u) << "the sources were not found in " << Q_SOURCE_DIR;
  IncludeGraph graph;
  for (const std::string& file : files) {
    graph[module_of(file)];
    for (const std::string& included : quoted_includes(fs::path(Q_SOURCE_DIR) / file)) {
      SCOPED_TRACE(file + " includes " + included);
      EXPECT_TRUE(fs::exists(fs::path(Q_SOURCE_DIR) / included));
      EXPECT_EQ(layout_fault(module_of(file), module_of(included)), "");
      graph[module_of(file)].insert(module_of(included));
    }
  }
  EXPECT_EQ(joined(find_cycle(graph)), "");
}

// The calls of report or fail in `code` that hand them a text of their own (a string literal
// other than the empty one).
std::vector<std::string> texts_reported_in_place(const std::string& code) {
  static const std::regex call(R"(\b(report|fail)\(([^;]*?)\);)");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator();
       ++it) {
    const std::string arguments = std::regex_replace((*it)[2].str(), std::regex("\"\""), "");
    if (arguments.find('"') != std::string::npos) found.push_back(it->str());
  }
  return found;
}

TEST(Layout, FindsATextReportedInPlace) {
  const std::pair<std::string, bool> cases[] = {
      {"report(message::kForget, request.problem);", false},
      {"fail(path, message::kNotARegularFile);", false},
      {"report(\"usage: q-history record\");", true},
      {"report(message::kHistoryTool,\n       \"no such subcommand\", name);", true},
      {"report(kName, culprit != nullptr ? culprit : \"\");", false},
      {"fail_with_errno(\"stdin\");", false},
  };
  for (const auto& [code, in_place] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(texts_reported_in_place(code).size(), in_place ? 1u : 0u);
  }
}

TEST(Layout, EveryTextReportedIsAMessage) {
  for (const std::string& file : source_files()) {
    if (file == "core/messages.h") continue;
    std::ifstream in(fs::path(Q_SOURCE_DIR) / file);
    const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file);
    for (const std::string& call : texts_reported_in_place(code))
      ADD_FAILURE() << "a text of its own: " << call;
  }
}

TEST(Layout, NoTestSuiteSpansTwoEndToEndFiles) {
  static const std::regex test(R"(^TEST(_F)?\((\w+),)");
  std::map<std::string, std::string> file_of_suite;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(Q_TESTS_DIR) / "end_to_end")) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string file = entry.path().filename().string();
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (!std::regex_search(line, match, test)) continue;
      const auto [known, added] = file_of_suite.emplace(match[2].str(), file);
      EXPECT_EQ(known->second, file) << "the suite " << match[2] << " spans two files";
    }
  }
  EXPECT_GT(file_of_suite.size(), 10u);
}

TEST(Layout, TheReadmesCodeMapNamesEveryModule) {
  std::ifstream in(fs::path(Q_SOURCE_DIR).parent_path() / "README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(readme.find("## Code map"), std::string::npos);
  for (const std::string& file : source_files()) {
    if (file.ends_with("/main.cpp")) continue;
    const std::string module = module_of(file);
    const bool header_only = !fs::exists(fs::path(Q_SOURCE_DIR) / (module + ".cpp"));
    const std::string name = "| `" + (header_only ? file : module) + "` |";
    EXPECT_NE(readme.find(name), std::string::npos) << "the code map lacks " << name;
  }
}

TEST(Layout, EachModuleWithCodeHasItsUnitTestFile) {
  for (const std::string& file : source_files()) {
    if (!file.ends_with(".cpp") || file.ends_with("/main.cpp")) continue;
    const std::string test = module_of(file) + "_test.cpp";
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::exists(fs::path(Q_TESTS_DIR) / test)) << "tests/" << test << " is missing";
  }
}

}  // namespace
