// The secret detector against plain references: the token formats as regular expressions (the
// leftmost token wins, and at one place the format listed first), a password in a URL by a
// plain split of each word, the rule that joins the parts, and the candidate scan against the
// rules in full. The input is one command line.
#include <regex>

#include "fuzz_support.h"
#include "q.h"

namespace {

const std::string kAlnum = "A-Za-z0-9";

struct ReferenceFormat {
  std::string prefix;
  std::string alphabet;  // the inside of a bracket expression
  int least;
  int most;  // 0: no bound
  SecretKind kind;
};

// The formats of the vendors' documentation, in the detector's order.
const std::vector<ReferenceFormat>& reference_formats() {
  using K = SecretKind;
  const std::string up = "A-Z0-9", word = kAlnum + "_", url64 = kAlnum + "_\\-";
  const std::string hex = "a-f0-9";
  static const std::vector<ReferenceFormat> formats = {
      {"AKIA", up, 16, 16, K::aws_access_key},
      {"ASIA", up, 16, 16, K::aws_access_key},
      {"ABIA", up, 16, 16, K::aws_access_key},
      {"ACCA", up, 16, 16, K::aws_access_key},
      {"ghp_", kAlnum, 36, 251, K::github_token},
      {"gho_", kAlnum, 36, 251, K::github_token},
      {"ghu_", kAlnum, 36, 251, K::github_token},
      {"ghs_", kAlnum, 36, 251, K::github_token},
      {"ghr_", kAlnum, 36, 251, K::github_token},
      {"github_pat_", word, 40, 244, K::github_token},
      {"glpat-", url64 + ".", 20, 0, K::gitlab_token},
      {"gloas-", url64 + ".", 20, 0, K::gitlab_token},
      {"gldt-", url64 + ".", 20, 0, K::gitlab_token},
      {"glrt-", url64 + ".", 20, 0, K::gitlab_token},
      {"glcbt-", url64 + ".", 20, 0, K::gitlab_token},
      {"glptt-", url64 + ".", 20, 0, K::gitlab_token},
      {"glft-", url64 + ".", 20, 0, K::gitlab_token},
      {"glsoat-", url64 + ".", 20, 0, K::gitlab_token},
      {"xoxb-", kAlnum + "\\-", 20, 0, K::slack_token},
      {"xoxp-", kAlnum + "\\-", 20, 0, K::slack_token},
      {"xoxa-", kAlnum + "\\-", 20, 0, K::slack_token},
      {"xoxr-", kAlnum + "\\-", 20, 0, K::slack_token},
      {"xoxs-", kAlnum + "\\-", 20, 0, K::slack_token},
      {"xoxe\\.xoxp-", kAlnum + "\\-", 20, 0, K::slack_token},
      {"xoxe-", kAlnum + "\\-", 20, 0, K::slack_token},
      {"xapp-", kAlnum + "\\-", 20, 0, K::slack_token},
      {"hooks\\.slack\\.com/services/", url64 + "/", 20, 0, K::slack_webhook},
      {"discord\\.com/api/webhooks/", url64 + "/", 20, 0, K::discord_webhook},
      {"discordapp\\.com/api/webhooks/", url64 + "/", 20, 0, K::discord_webhook},
      {"sk_live_", kAlnum, 20, 0, K::stripe_key},
      {"rk_live_", kAlnum, 20, 0, K::stripe_key},
      {"npm_", kAlnum, 36, 36, K::npm_token},
      {"pypi-AgEIcHlwaS5vcmc", url64, 50, 0, K::pypi_token},
      {"pypi-AgENdGVzdC5weXBpLm9yZw", url64, 50, 0, K::pypi_token},
      {"AIza", url64, 35, 35, K::google_api_key},
      {"GOCSPX-", url64, 24, 0, K::google_oauth_secret},
      {"ya29\\.", url64 + ".", 30, 0, K::google_oauth_token},
      {"sk-ant-", url64, 30, 0, K::anthropic_key},
      {"sk-proj-", url64, 30, 0, K::openai_key},
      {"sk-svcacct-", url64, 30, 0, K::openai_key},
      {"sk-admin-", url64, 30, 0, K::openai_key},
      {"sk-", kAlnum, 48, 48, K::openai_key},
      {"hf_", kAlnum, 30, 0, K::hugging_face_token},
      {"dop_v1_", hex, 64, 64, K::digitalocean_token},
      {"doo_v1_", hex, 64, 64, K::digitalocean_token},
      {"dor_v1_", hex, 64, 64, K::digitalocean_token},
      {"shpat_", hex + "A-Z", 32, 32, K::shopify_token},
      {"shpca_", hex + "A-Z", 32, 32, K::shopify_token},
      {"shppa_", hex + "A-Z", 32, 32, K::shopify_token},
      {"shpss_", hex + "A-Z", 32, 32, K::shopify_token},
      {"SG\\.", url64 + ".", 66, 66, K::sendgrid_key},
      {"dckr_pat_", url64, 20, 0, K::docker_hub_token},
      {"hvs\\.", url64, 24, 0, K::vault_token},
      {"hvb\\.", url64, 24, 0, K::vault_token},
      {"AGE-SECRET-KEY-1", up, 58, 58, K::age_secret_key},
      {"pul-", hex, 40, 40, K::pulumi_token},
      {"dapi", hex, 32, 32, K::databricks_token},
  };
  return formats;
}

// Each format as an expression: a byte that is no letter or digit (or the start), the token,
// and after it no byte of its alphabet and no letter or digit. The two checked further last.
const std::vector<std::pair<std::regex, SecretKind>>& reference_expressions() {
  static const std::vector<std::pair<std::regex, SecretKind>> expressions = [] {
    std::vector<std::pair<std::regex, SecretKind>> all;
    for (const ReferenceFormat& f : reference_formats()) {
      const std::string count =
          "{" + std::to_string(f.least) + "," + (f.most ? std::to_string(f.most) : "") + "}";
      all.emplace_back(std::regex("(^|[^" + kAlnum + "])(" + f.prefix + "[" + f.alphabet + "]" +
                                  count + ")(?![" + f.alphabet + kAlnum + "])"),
                       f.kind);
    }
    const std::string part = "[" + kAlnum + "_\\-]{10,}";
    all.emplace_back(std::regex("(^|[^" + kAlnum + "])(eyJ[" + kAlnum + "_\\-]{7,}\\." + part +
                                "\\." + part + ")"),
                     SecretKind::json_web_token);
    all.emplace_back(
        std::regex("(^|[^" + kAlnum + "])(-----BEGIN [A-Z ]*PRIVATE KEY( BLOCK)?-----)"),
        SecretKind::private_key);
    return all;
  }();
  return expressions;
}

SecretKind reference_token_format(const std::string& line) {
  size_t best = std::string::npos;
  SecretKind kind = SecretKind::none;
  for (const auto& [expression, format_kind] : reference_expressions()) {
    std::smatch match;
    if (!std::regex_search(line, match, expression)) continue;
    const auto at = static_cast<size_t>(match.position(2));
    if (at < best) {
      best = at;
      kind = format_kind;
    }
  }
  // The detector's order puts the two checked further last only in the table; at one place
  // they cannot clash with another format, whose prefixes differ from theirs.
  return kind;
}

bool reference_is_literal(std::string value) {
  while (!value.empty() && (value.front() == '\'' || value.front() == '"'))
    value.erase(0, 1);
  while (!value.empty() && (value.back() == '\'' || value.back() == '"'))
    value.pop_back();
  if (value.empty() || value[0] == '$' || value[0] == '`' || value[0] == '<') return false;
  std::string upper;
  for (const char byte : value)
    upper += static_cast<char>(toupper(static_cast<unsigned char>(byte)));
  for (const char* word : {"TRUE", "FALSE", "YES", "NO", "ON", "OFF", "NONE"})
    if (upper == word) return false;
  return true;
}

// scheme://user:password@host in any word: the authority ends at / ? #, the password lies
// between the user's first colon and the authority's last @.
bool reference_url_password(const std::string& word) {
  for (size_t at = word.find("://"); at != std::string::npos; at = word.find("://", at + 1)) {
    if (at == 0) continue;
    const size_t end = word.find_first_of("/?#", at + 3);
    const std::string authority =
        word.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
    const size_t sign = authority.rfind('@');
    if (sign == std::string::npos) continue;
    const std::string user_info = authority.substr(0, sign);
    const size_t colon = user_info.find(':');
    if (colon != std::string::npos && reference_is_literal(user_info.substr(colon + 1)))
      return true;
  }
  return false;
}

std::vector<std::string> reference_words(const std::string& line) {
  std::vector<std::string> words(1);
  for (const char byte : line) {
    if (std::string(" \t;|&()").find(byte) != std::string::npos) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back() += byte;
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A NUL cannot reach the detector from a shell, and std::regex's ^ treats none specially.
  const std::string line(reinterpret_cast<const char*>(data), size);
  const SecretKind format = find_token_format(line);
  FUZZ_CHECK(format == reference_token_format(line));
  FUZZ_CHECK(format == find_token_format_bytewise(line));

  const SecretKind context = find_secret_in_context(line);
  const SecretKind found = find_secret(line);
  FUZZ_CHECK(found == (format != SecretKind::none ? format : context));

  // The candidate scan lets a line go only where the rules in full find nothing, by vector
  // compares and a byte at a time alike.
  const bool candidate = may_hold_secret(line);
  FUZZ_CHECK(candidate == may_hold_secret_bytewise(line));
  if (!candidate) FUZZ_CHECK(format == SecretKind::none && context == SecretKind::none);

  // A password in a URL is found in the context pass, unless an earlier word holds another.
  bool url_password = false;
  for (const std::string& word : reference_words(line)) {
    std::string stripped = word;
    while (!stripped.empty() && (stripped.front() == '\'' || stripped.front() == '"'))
      stripped.erase(0, 1);
    while (!stripped.empty() && (stripped.back() == '\'' || stripped.back() == '"'))
      stripped.pop_back();
    url_password = url_password || reference_url_password(stripped);
  }
  if (url_password) FUZZ_CHECK(context != SecretKind::none);
  if (context == SecretKind::url_password) FUZZ_CHECK(url_password);

  // The user's words: the line itself, as the only word, is always found; the detector off
  // finds nothing else.
  if (!line.empty() && line.find('\n') == std::string::npos) {
    FUZZ_CHECK(secret_under_rule(line, {false, {line}}) == SecretKind::own_word);
    FUZZ_CHECK(secret_under_rule(line, {false, {}}) == SecretKind::none);
  }
  return 0;
}
