// Telling credentials on a command line, on bytes: the formats that vendors document, and the
// contexts in which a literal value is a secret.
#include "core/secrets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/search.h"

namespace {

// Byte classes, as bits, so that an alphabet is a mask of them.
constexpr unsigned char kUpper = 1;        // A-Z
constexpr unsigned char kLower = 2;        // a-z
constexpr unsigned char kDigit = 4;        // 0-9
constexpr unsigned char kDash = 8;         // -
constexpr unsigned char kUnderscore = 16;  // _
constexpr unsigned char kDot = 32;         // .
constexpr unsigned char kSlash = 64;       // /
constexpr unsigned char kHexLetter = 128;  // a-f

constexpr unsigned char kAlnum = kUpper | kLower | kDigit;
constexpr unsigned char kUpperDigits = kUpper | kDigit;
constexpr unsigned char kWordBytes = kAlnum | kUnderscore;
constexpr unsigned char kBase64Url = kAlnum | kDash | kUnderscore;
constexpr unsigned char kLowerHex = kDigit | kHexLetter;
constexpr unsigned char kUrlPath = kBase64Url | kSlash;

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> classes{};
  for (int byte = 'A'; byte <= 'Z'; ++byte)
    classes[byte] = kUpper;
  for (int byte = 'a'; byte <= 'z'; ++byte)
    classes[byte] = byte <= 'f' ? kLower | kHexLetter : kLower;
  for (int byte = '0'; byte <= '9'; ++byte)
    classes[byte] = kDigit;
  classes['-'] = kDash;
  classes['_'] = kUnderscore;
  classes['.'] = kDot;
  classes['/'] = kSlash;
  return classes;
}

constexpr std::array<unsigned char, 256> kClasses = make_classes();

bool in(unsigned char byte, unsigned char alphabet) {
  return (kClasses[byte] & alphabet) != 0;
}

// A token format: the prefix, then at least `least` and at most `most` bytes of the alphabet
// (no bound when `most` is 0), with no letter or digit right before or after.
struct TokenFormat {
  std::string_view prefix;
  SecretKind kind;
  unsigned char alphabet;
  unsigned short least;
  unsigned short most;
};

// From the vendors' documentation. Where prefixes share a start, the longer comes first.
constexpr TokenFormat kFormats[] = {
    // AWS: four letters that name the key's type, then 16 of A-Z and 0-9.
    {"AKIA", SecretKind::aws_access_key, kUpperDigits, 16, 16},
    {"ASIA", SecretKind::aws_access_key, kUpperDigits, 16, 16},
    {"ABIA", SecretKind::aws_access_key, kUpperDigits, 16, 16},
    {"ACCA", SecretKind::aws_access_key, kUpperDigits, 16, 16},
    // GitHub: 36 of [A-Za-z0-9] today; tokens may grow to 255 bytes.
    {"ghp_", SecretKind::github_token, kAlnum, 36, 251},
    {"gho_", SecretKind::github_token, kAlnum, 36, 251},
    {"ghu_", SecretKind::github_token, kAlnum, 36, 251},
    {"ghs_", SecretKind::github_token, kAlnum, 36, 251},
    {"ghr_", SecretKind::github_token, kAlnum, 36, 251},
    {"github_pat_", SecretKind::github_token, kWordBytes, 40, 244},
    // GitLab: a prefix for each kind of token, then at least 20 bytes.
    {"glpat-", SecretKind::gitlab_token, kBase64Url | kDot, 20, 0},
    {"gloas-", SecretKind::gitlab_token, kBase64Url | kDot, 20, 0},
    {"gldt-", SecretKind::gitlab_token, kBase64Url | kDot, 20, 0},
    {"glrt-", SecretKind::gitlab_token, kBase64Url | kDot, 20, 0},
    {"glcbt-", SecretKind::gitlab_token, kBase64Url | kDot, 20, 0},
    {"glptt-", SecretKind::gitlab_token, kBase64Url | kDot, 20, 0},
    {"glft-", SecretKind::gitlab_token, kBase64Url | kDot, 20, 0},
    {"glsoat-", SecretKind::gitlab_token, kBase64Url | kDot, 20, 0},
    // Slack: bot, user, app-level, refresh and configuration tokens; incoming webhooks.
    {"xoxb-", SecretKind::slack_token, kAlnum | kDash, 20, 0},
    {"xoxp-", SecretKind::slack_token, kAlnum | kDash, 20, 0},
    {"xoxa-", SecretKind::slack_token, kAlnum | kDash, 20, 0},
    {"xoxr-", SecretKind::slack_token, kAlnum | kDash, 20, 0},
    {"xoxs-", SecretKind::slack_token, kAlnum | kDash, 20, 0},
    {"xoxe.xoxp-", SecretKind::slack_token, kAlnum | kDash, 20, 0},
    {"xoxe-", SecretKind::slack_token, kAlnum | kDash, 20, 0},
    {"xapp-", SecretKind::slack_token, kAlnum | kDash, 20, 0},
    {"hooks.slack.com/services/", SecretKind::slack_webhook, kUrlPath, 20, 0},
    {"discord.com/api/webhooks/", SecretKind::discord_webhook, kUrlPath, 20, 0},
    {"discordapp.com/api/webhooks/", SecretKind::discord_webhook, kUrlPath, 20, 0},
    // Stripe: secret and restricted keys of live mode.
    {"sk_live_", SecretKind::stripe_key, kAlnum, 20, 0},
    {"rk_live_", SecretKind::stripe_key, kAlnum, 20, 0},
    // npm: 36 of [A-Za-z0-9].
    {"npm_", SecretKind::npm_token, kAlnum, 36, 36},
    // PyPI and TestPyPI: a macaroon whose first bytes name the index.
    {"pypi-AgEIcHlwaS5vcmc", SecretKind::pypi_token, kBase64Url, 50, 0},
    {"pypi-AgENdGVzdC5weXBpLm9yZw", SecretKind::pypi_token, kBase64Url, 50, 0},
    // Google: API keys, OAuth client secrets, OAuth access tokens.
    {"AIza", SecretKind::google_api_key, kBase64Url, 35, 35},
    {"GOCSPX-", SecretKind::google_oauth_secret, kBase64Url, 24, 0},
    {"ya29.", SecretKind::google_oauth_token, kBase64Url | kDot, 30, 0},
    // Anthropic, then OpenAI's project, service-account, admin and older keys.
    {"sk-ant-", SecretKind::anthropic_key, kBase64Url, 30, 0},
    {"sk-proj-", SecretKind::openai_key, kBase64Url, 30, 0},
    {"sk-svcacct-", SecretKind::openai_key, kBase64Url, 30, 0},
    {"sk-admin-", SecretKind::openai_key, kBase64Url, 30, 0},
    {"sk-", SecretKind::openai_key, kAlnum, 48, 48},
    // Hugging Face user access tokens.
    {"hf_", SecretKind::hugging_face_token, kAlnum, 30, 0},
    // DigitalOcean personal, OAuth and refresh tokens: 64 of lower-case hex.
    {"dop_v1_", SecretKind::digitalocean_token, kLowerHex, 64, 64},
    {"doo_v1_", SecretKind::digitalocean_token, kLowerHex, 64, 64},
    {"dor_v1_", SecretKind::digitalocean_token, kLowerHex, 64, 64},
    // Shopify access tokens and shared secrets: 32 of hex.
    {"shpat_", SecretKind::shopify_token, kLowerHex | kUpper, 32, 32},
    {"shpca_", SecretKind::shopify_token, kLowerHex | kUpper, 32, 32},
    {"shppa_", SecretKind::shopify_token, kLowerHex | kUpper, 32, 32},
    {"shpss_", SecretKind::shopify_token, kLowerHex | kUpper, 32, 32},
    // SendGrid: SG., 22 bytes, a dot, 43 bytes.
    {"SG.", SecretKind::sendgrid_key, kBase64Url | kDot, 66, 66},
    // Docker Hub personal access tokens.
    {"dckr_pat_", SecretKind::docker_hub_token, kBase64Url, 20, 0},
    // HashiCorp Vault service and batch tokens.
    {"hvs.", SecretKind::vault_token, kBase64Url, 24, 0},
    {"hvb.", SecretKind::vault_token, kBase64Url, 24, 0},
    // age: a Bech32 secret key in upper case.
    {"AGE-SECRET-KEY-1", SecretKind::age_secret_key, kUpperDigits, 58, 58},
    // Pulumi access tokens: 40 of lower-case hex.
    {"pul-", SecretKind::pulumi_token, kLowerHex, 40, 40},
    // Databricks personal access tokens: 32 of lower-case hex, perhaps a suffix after a dash.
    {"dapi", SecretKind::databricks_token, kLowerHex, 32, 32},
    // Checked further: a JSON web token's three parts, a private key block's first line.
    {"eyJ", SecretKind::json_web_token, kBase64Url, 10, 0},
    {"-----BEGIN ", SecretKind::private_key, kUpper, 2, 0},
};

constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// For each byte, the first format whose prefix starts with it, and for each format the next one
// that starts with the same byte; kFormatCount ends a chain.
struct FormatChains {
  std::array<unsigned char, 256> first;
  std::array<unsigned char, kFormatCount> next;
};

constexpr FormatChains make_chains() {
  FormatChains chains{};
  chains.first.fill(kFormatCount);
  chains.next.fill(kFormatCount);
  for (size_t i = kFormatCount; i-- > 0;) {
    const auto byte = static_cast<unsigned char>(kFormats[i].prefix[0]);
    chains.next[i] = chains.first[byte];
    chains.first[byte] = static_cast<unsigned char>(i);
  }
  return chains;
}

constexpr FormatChains kChains = make_chains();
static_assert(kFormatCount < 255, "a chain's index fits a byte");

// Where a token may start, by the byte before it (a letter or digit: the upper half) and the
// byte itself: one look per byte, a branch taken only at the start of a word.
constexpr std::array<bool, 512> make_starts() {
  std::array<bool, 512> starts{};
  for (int byte = 0; byte < 256; ++byte)
    starts[byte] = make_chains().first[byte] != kFormatCount;
  return starts;
}

constexpr std::array<bool, 512> kTokenStarts = make_starts();

// The bytes of `text` from `from` on, and its first `count` bytes (string_view's substr could
// throw).
std::string_view tail(std::string_view text, size_t from) {
  return from < text.size() ? std::string_view(text.data() + from, text.size() - from)
                            : std::string_view();
}

std::string_view head(std::string_view text, size_t count) {
  return std::string_view(text.data(), count < text.size() ? count : text.size());
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The length of the run of `alphabet` bytes at `at`.
size_t run_length(std::string_view line, size_t at, unsigned char alphabet) {
  size_t end = at;
  while (end < line.size() && in(bytes_of(line)[end], alphabet))
    ++end;
  return end - at;
}

bool ends_word(std::string_view line, size_t at) {
  return at == line.size() || !in(bytes_of(line)[at], kAlnum);
}

// Three parts of base64url, each at least 10 bytes, joined by dots: header, claims, signature.
bool is_json_web_token(std::string_view line, size_t at) {
  for (int part = 0; part < 3; ++part) {
    const size_t length = run_length(line, at, kBase64Url);
    if (length < 10) return false;
    at += length;
    if (part < 2 && (at == line.size() || line[at] != '.')) return false;
    ++at;
  }
  return true;
}

// "-----BEGIN ", upper-case words that end in PRIVATE KEY (or PRIVATE KEY BLOCK), "-----".
bool is_private_key_line(std::string_view line, size_t at) {
  size_t end = at;
  while (end < line.size() && (in(bytes_of(line)[end], kUpper) || line[end] == ' '))
    ++end;
  const std::string_view words(line.data() + at, end - at);
  if (!tail(line, end).starts_with("-----")) return false;
  return words.ends_with("PRIVATE KEY") || words.ends_with("PRIVATE KEY BLOCK");
}

// True when `line` holds `prefix` at `at`; the first byte is known to match. Most candidates
// differ at the second byte, so a loop beats a call to memcmp.
bool has_prefix_at(std::string_view line, size_t at, std::string_view prefix) {
  if (line.size() - at < prefix.size()) return false;
  for (size_t i = 1; i < prefix.size(); ++i) {
    if (line[at + i] != prefix[i]) return false;
  }
  return true;
}

bool matches_format(std::string_view line, size_t at, const TokenFormat& format) {
  if (!has_prefix_at(line, at, format.prefix)) return false;
  const size_t body = at + format.prefix.size();
  if (format.kind == SecretKind::private_key) return is_private_key_line(line, body);
  if (format.kind == SecretKind::json_web_token) return is_json_web_token(line, at);
  const size_t length = run_length(line, body, format.alphabet);
  if (length < format.least || (format.most != 0 && length > format.most)) return false;
  return ends_word(line, body + length);
}

}  // namespace

namespace {

// The first token of a known format that starts in [from, to) of `line`, by the byte before each
// and its first bytes; the token itself may go on past `to`.
SecretKind find_token_starting_within(std::string_view line, size_t from, size_t to) {
  const unsigned char* const bytes = bytes_of(line);
  size_t after_alnum = from > 0 && in(bytes[from - 1], kAlnum) ? 256 : 0;
  for (size_t at = from; at < to; ++at) {
    const unsigned char byte = bytes[at];
    if (kTokenStarts[after_alnum + byte]) {
      for (unsigned char i = kChains.first[byte]; i != kFormatCount; i = kChains.next[i]) {
        if (matches_format(line, at, kFormats[i])) return kFormats[i].kind;
      }
    }
    after_alnum = (kClasses[byte] & kAlnum) != 0 ? 256 : 0;
  }
  return SecretKind::none;
}

// Every format's prefix and body but the private key's are bytes of this alphabet, at least
// kShortestFormatRun of them: its runs are where a token may start, and such a run holds a
// whole aligned group of eight.
constexpr unsigned char kFormatRunBytes = kUrlPath | kDot;
constexpr size_t kShortestFormatRun = 20;
constexpr std::string_view kPrivateKeyStart = "-----BEGIN ";

// Where the first private key's first line starts, as find_token_starting_within would find it;
// npos for none.
size_t first_private_key(std::string_view line) {
  for (size_t at = find_occurrence(line, kPrivateKeyStart); at != std::string_view::npos;) {
    if ((at == 0 || !in(bytes_of(line)[at - 1], kAlnum)) &&
        is_private_key_line(line, at + kPrivateKeyStart.size()))
      return at;
    const size_t next = find_occurrence(tail(line, at + 1), kPrivateKeyStart);
    at = next == std::string_view::npos ? next : at + 1 + next;
  }
  return std::string_view::npos;
}

// Bit i for each of the 16 bytes at `block` that is of kFormatRunBytes.
#if defined(__SSE2__)
unsigned format_run_mask(const unsigned char* block) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const auto within = [](__m128i lanes, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(lanes, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
  // `-`, `.` and `/` are neighbours; bytes from 0x80 on are negative and fall in no range.
  const __m128i run = _mm_or_si128(_mm_or_si128(within(bytes, '-', '9'), within(folded, 'a', 'z')),
                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')));
  return static_cast<unsigned>(_mm_movemask_epi8(run));
}
#else
unsigned format_run_mask(const unsigned char* block) {
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i)
    mask |= unsigned{in(block[i], kFormatRunBytes)} << i;
  return mask;
}
#endif

// Lines shorter than this are searched a byte at a time: the vector pass would not pay.
constexpr size_t kShortestRunSearchedLine = 128;

}  // namespace

SecretKind find_token_format_bytewise(std::string_view line) {
  return find_token_starting_within(line, 0, line.size());
}

SecretKind find_token_format(std::string_view line) {
  if (line.size() < kShortestRunSearchedLine) return find_token_format_bytewise(line);
  // Leftmost first: a token found after the first private key's line loses to it.
  const size_t key = first_private_key(line);
  const size_t end = std::min(key, line.size());
  size_t at = 0;
  while (at < end) {
    size_t hot = at;  // a byte of a run that may hold a token
    if (line.size() - at >= 16) {
      const unsigned mask = format_run_mask(bytes_of(line) + at);
      if ((mask & 0xff) != 0xff && (mask >> 8) != 0xff) {
        at += 16;
        continue;
      }
      hot = (mask & 0xff) == 0xff ? at : at + 8;
    } else if (!in(bytes_of(line)[at], kFormatRunBytes)) {
      ++at;
      continue;
    }
    size_t start = hot;
    while (start > 0 && in(bytes_of(line)[start - 1], kFormatRunBytes))
      --start;
    const size_t run_end = hot + run_length(line, hot, kFormatRunBytes);
    if (run_end - start >= kShortestFormatRun) {
      const SecretKind kind = find_token_starting_within(line, start, std::min(run_end, end));
      if (kind != SecretKind::none) return kind;
    }
    at = run_end;
  }
  return key != std::string_view::npos ? SecretKind::private_key : SecretKind::none;
}

namespace {

bool is_quote(unsigned char byte) {
  return byte == '\'' || byte == '"';
}

// A word between blanks and the shell's operators, without the quotes at its edges.
std::string_view strip_quotes(std::string_view word) {
  while (!word.empty() && is_quote(static_cast<unsigned char>(word.front())))
    word.remove_prefix(1);
  while (!word.empty() && is_quote(static_cast<unsigned char>(word.back())))
    word.remove_suffix(1);
  return word;
}

unsigned char upper(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// True when `text`, in upper case and with dashes as underscores, ends with `suffix`.
bool name_ends_with(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const size_t from = text.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    unsigned char byte = upper(static_cast<unsigned char>(text[from + i]));
    if (byte == '-') byte = '_';
    if (byte != static_cast<unsigned char>(suffix[i])) return false;
  }
  return true;
}

bool name_is(std::string_view text, std::string_view name) {
  return text.size() == name.size() && name_ends_with(text, name);
}

// A name that ends in one of these holds a secret, as does kMysqlPassword.
constexpr std::string_view kSecretNameEnds[] = {"PASSWORD", "PASSWD", "PASSPHRASE"};
constexpr std::string_view kMysqlPassword = "MYSQL_PWD";

// A name that ends in one of these words, after an underscore or alone, holds a secret.
constexpr std::string_view kSecretWords[] = {"TOKEN",      "SECRET",     "API_KEY",     "APIKEY",
                                             "SECRET_KEY", "ACCESS_KEY", "PRIVATE_KEY", "PASS"};

// A variable or option name (no leading dashes) that says its value is a secret.
bool is_secret_name(std::string_view name) {
  if (name.empty()) return false;
  if (name_is(name, kMysqlPassword)) return true;
  for (const std::string_view end : kSecretNameEnds) {
    if (name_ends_with(name, end)) return true;
  }
  for (const std::string_view word : kSecretWords) {
    if (!name_ends_with(name, word)) continue;
    if (name.size() == word.size()) return true;
    const char before = name[name.size() - word.size() - 1];
    if (before == '_' || before == '-') return true;
  }
  return false;
}

// Values that switch something on or off rather than hold a secret.
constexpr std::string_view kSwitchValues[] = {"TRUE", "FALSE", "YES", "NO", "ON", "OFF", "NONE"};

// True when `value` (quotes at its start dropped) is written out on the line: not a word that
// the shell expands, no placeholder, no switch.
bool is_literal(std::string_view value) {
  while (!value.empty() && is_quote(static_cast<unsigned char>(value.front())))
    value.remove_prefix(1);
  while (!value.empty() && is_quote(static_cast<unsigned char>(value.back())))
    value.remove_suffix(1);
  if (value.empty()) return false;
  const char first = value.front();
  if (first == '$' || first == '`' || first == '<') return false;
  for (const std::string_view word : kSwitchValues) {
    if (name_is(value, word)) return false;
  }
  return true;
}

bool is_name_byte(unsigned char byte) {
  return in(byte, kWordBytes | kDash);
}

// For each `=` in `word`: the name right before it and the value after it to the word's end.
SecretKind find_assignment(std::string_view word) {
  for (size_t at = 0; at < word.size(); ++at) {
    if (word[at] != '=') continue;
    size_t begin = at;
    while (begin > 0 && is_name_byte(static_cast<unsigned char>(word[begin - 1])))
      --begin;
    size_t name_begin = begin;
    while (name_begin < at && word[name_begin] == '-')
      ++name_begin;
    const std::string_view name(word.data() + name_begin, at - name_begin);
    const std::string_view value(word.data() + at + 1, word.size() - at - 1);
    if (is_secret_name(name) && is_literal(value))
      return name_begin > begin ? SecretKind::password_option : SecretKind::secret_assignment;
  }
  return SecretKind::none;
}

// A password between "scheme://user:" and "@host", in each URL of `word`.
// The offset of the first "://" in `word` from `from` on, or npos.
size_t find_scheme_end(std::string_view word, size_t from) {
  for (size_t at = from; at + 3 <= word.size(); ++at) {
    if (word[at] == ':' && word[at + 1] == '/' && word[at + 2] == '/') return at;
  }
  return std::string_view::npos;
}

bool holds_url_password(std::string_view word) {
  for (size_t at = find_scheme_end(word, 0); at != std::string_view::npos;) {
    size_t end = at + 3;
    while (end < word.size() && word[end] != '/' && word[end] != '?' && word[end] != '#')
      ++end;
    const std::string_view authority(word.data() + at + 3, end - at - 3);
    const size_t sign = authority.rfind('@');
    if (at > 0 && sign != std::string_view::npos) {
      const std::string_view user_info = head(authority, sign);
      const size_t colon = user_info.find(':');
      if (colon != std::string_view::npos && is_literal(tail(user_info, colon + 1))) return true;
    }
    // The next URL may start inside this one's authority ("a://b://c:d@e").
    at = find_scheme_end(word, at + 1);
  }
  return false;
}

// Programs whose own options take a password.
enum class Program : unsigned char {
  other,
  mysql,    // mysql's clients: -pPASSWORD, glued
  sshpass,  // -p PASSWORD, or glued
  curl,     // -u USER:PASSWORD
  redis,    // redis-cli -a PASSWORD
  ldap,     // the LDAP tools' -w PASSWORD
  keytool,  // -storepass, -keypass
  login,    // docker, podman, helm, az ... login -p PASSWORD
};

bool only_lower_or_dash(std::string_view text) {
  for (const char byte : text) {
    if (!((byte >= 'a' && byte <= 'z') || byte == '-')) return false;
  }
  return true;
}

// The program a word names (its last path component, looked for only where the word holds a
// slash), among those above.
Program program_named(std::string_view word, bool slash) {
  if (slash) word.remove_prefix(word.rfind('/') + 1);
  if (word.empty()) return Program::other;
  switch (word[0]) {
    case 'm':
      if (word.starts_with("mysql"))
        return only_lower_or_dash(tail(word, 5)) ? Program::mysql : Program::other;
      if (word.starts_with("mariadb"))
        return only_lower_or_dash(tail(word, 7)) ? Program::mysql : Program::other;
      break;
    case 's':
      if (word == "sshpass") return Program::sshpass;
      break;
    case 'c':
      if (word == "curl") return Program::curl;
      break;
    case 'r':
      if (word == "redis-cli") return Program::redis;
      break;
    case 'l':
      if (word.starts_with("ldap") && only_lower_or_dash(tail(word, 4))) return Program::ldap;
      if (word == "login") return Program::login;
      break;
    case 'k':
      if (word == "keytool") return Program::keytool;
      break;
    default:
      break;
  }
  return Program::other;
}

// Options that take a secret as the next word, whatever the program.
constexpr std::string_view kSecretOptions[] = {"--password",     "--passwd",     "--token",
                                               "--secret",       "--api-key",    "--client-secret",
                                               "--access-token", "--auth-token", "--passphrase"};

bool is_secret_option(std::string_view word) {
  for (const std::string_view option : kSecretOptions) {
    if (word == option) return true;
  }
  return false;
}

// True when `word` is `name` in any case; `name` is in upper case.
bool same_in_upper(std::string_view word, std::string_view name) {
  if (word.size() != name.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (upper(static_cast<unsigned char>(word[i])) != static_cast<unsigned char>(name[i]))
      return false;
  }
  return true;
}

// Header names whose value is a credential; Authorization's comes after its scheme.
constexpr std::string_view kKeyHeaders[] = {
    "X-API-KEY:",      "API-KEY:",        "APIKEY:",        "PRIVATE-TOKEN:", "X-AUTH-TOKEN:",
    "X-ACCESS-TOKEN:", "X-GOOG-API-KEY:", "X-VAULT-TOKEN:", "X-API-TOKEN:"};

bool is_key_header(std::string_view word) {
  for (const std::string_view header : kKeyHeaders) {
    if (same_in_upper(word, header)) return true;
  }
  return false;
}

constexpr std::string_view kAuthorizationHeaders[] = {"AUTHORIZATION:", "PROXY-AUTHORIZATION:"};

bool is_authorization_header(std::string_view word) {
  for (const std::string_view header : kAuthorizationHeaders) {
    if (same_in_upper(word, header)) return true;
  }
  return false;
}

// A header's value is long enough to be a credential, not a name or a placeholder.
constexpr size_t kShortestHeaderSecret = 8;

// What the next word is expected to be, by the words before it.
enum class Expect : unsigned char {
  anything,
  option_value,      // a secret option's value, unless it is another option
  scheme,            // Authorization's scheme, before the credential
  header_value,      // a credential in a header
  set_name,          // fish's `set`: its options, then the variable's name
  set_value,         // the value of a variable whose name says it is secret
  openssl_password,  // after -passin, -passout or -pass: pass:VALUE
  user_password,     // curl's -u: user:password (a user alone asks for the password)
};

// The scan of one command: what the next word is expected to be, and the program named.
struct ContextScan {
  Expect expect;
  Program program;
};

// The kind of the word that the words before it expect; sets what the next word is expected
// to be.
SecretKind judge_expected(ContextScan& scan, std::string_view raw, std::string_view word) {
  const Expect expect = scan.expect;
  scan.expect = Expect::anything;
  switch (expect) {
    case Expect::option_value:
      if (!word.starts_with("-") && is_literal(raw)) return SecretKind::password_option;
      break;
    case Expect::scheme:
      scan.expect = Expect::header_value;
      break;
    case Expect::header_value:
      if (is_literal(raw) && word.size() >= kShortestHeaderSecret)
        return SecretKind::authorization_header;
      break;
    case Expect::set_name:
      if (word.starts_with("-")) {
        scan.expect = Expect::set_name;
      } else if (is_secret_name(word)) {
        scan.expect = Expect::set_value;
      }
      break;
    case Expect::set_value:
      if (is_literal(raw)) return SecretKind::secret_assignment;
      break;
    case Expect::openssl_password:
      if (word.starts_with("pass:") && word.size() > 5) return SecretKind::password_option;
      break;
    case Expect::user_password: {
      const size_t colon = word.find(':');
      if (colon != std::string_view::npos && is_literal(tail(word, colon + 1)))
        return SecretKind::password_option;
      break;
    }
    case Expect::anything:
      break;
  }
  return SecretKind::none;
}

// An option (a word that starts with a dash): a password glued to it, or what the next word is.
SecretKind judge_option(ContextScan& scan, std::string_view word) {
  const Program program = scan.program;
  if (word.size() > 2 && word[1] == 'p' && word[2] != '-' &&
      (program == Program::mysql || program == Program::sshpass)) {
    if (is_literal(tail(word, 2))) return SecretKind::password_option;
  }
  if (word == "-pass" || word == "-passin" || word == "-passout") {
    scan.expect = Expect::openssl_password;
  } else if (is_secret_option(word) ||
             (word == "-p" && (program == Program::sshpass || program == Program::login)) ||
             (word == "-a" && program == Program::redis) ||
             (word == "-w" && program == Program::ldap) ||
             (program == Program::keytool && (word.ends_with("storepass") || word == "-keypass"))) {
    scan.expect = Expect::option_value;
  } else if ((word == "-u" || word == "--user") && program == Program::curl) {
    scan.expect = Expect::user_password;
  }
  return SecretKind::none;
}

// The bytes of a word that decide which checks it needs.
struct WordShape {
  bool equals;  // holds =
  bool colon;   // holds :
  bool slash;   // holds /
};

// The kind that `raw` holds, given what came before it in its command; updates the scan for
// the next word. Every word is also judged on its own, whatever the words before expect.
SecretKind judge_word(ContextScan& scan, std::string_view raw, WordShape shape) {
  const std::string_view word = strip_quotes(raw);
  SecretKind kind = judge_expected(scan, raw, word);
  if (kind != SecretKind::none || word.empty()) return kind;
  if (shape.equals) {
    kind = find_assignment(word);
    if (kind != SecretKind::none) return kind;
  }
  if (shape.colon && holds_url_password(word)) return SecretKind::url_password;
  if (word[0] == '-') return judge_option(scan, word);
  if (word.back() == ':') {
    if (is_authorization_header(word)) scan.expect = Expect::scheme;
    if (is_key_header(word)) scan.expect = Expect::header_value;
    return SecretKind::none;
  }
  if (word == "set") scan.expect = Expect::set_name;
  const Program program = program_named(word, shape.slash);
  if (program != Program::other) scan.program = program;
  return SecretKind::none;
}

// Bytes in the split of a line into words: those between words (blanks and the operators that
// start another command), and those that decide a word's checks.
constexpr unsigned char kBetweenWords = 1;
constexpr unsigned char kStartsCommand = 2;
constexpr unsigned char kEquals = 4;
constexpr unsigned char kColon = 8;
constexpr unsigned char kSlashInWord = 16;

constexpr std::array<unsigned char, 256> make_split_bytes() {
  std::array<unsigned char, 256> classes{};
  classes[' '] = classes['\t'] = kBetweenWords;
  for (const unsigned char byte : {';', '|', '&', '(', ')'})
    classes[byte] = kBetweenWords | kStartsCommand;
  classes['='] = kEquals;
  classes[':'] = kColon;
  classes['/'] = kSlashInWord;
  return classes;
}

constexpr std::array<unsigned char, 256> kSplitBytes = make_split_bytes();

}  // namespace

SecretKind find_secret_in_context(std::string_view line) {
  ContextScan scan{Expect::anything, Program::other};
  const unsigned char* const bytes = bytes_of(line);
  size_t at = 0;
  while (at < line.size()) {
    // An operator between words starts another command, with its own program and options.
    for (; at < line.size() && (kSplitBytes[bytes[at]] & kBetweenWords) != 0; ++at) {
      if ((kSplitBytes[bytes[at]] & kStartsCommand) != 0) scan = {Expect::anything, Program::other};
    }
    unsigned char seen = 0;
    size_t end = at;
    for (; end < line.size() && (kSplitBytes[bytes[end]] & kBetweenWords) == 0; ++end)
      seen |= kSplitBytes[bytes[end]];
    if (end == at) break;
    const WordShape shape{(seen & kEquals) != 0, (seen & kColon) != 0, (seen & kSlashInWord) != 0};
    const SecretKind kind = judge_word(scan, {line.data() + at, end - at}, shape);
    if (kind != SecretKind::none) return kind;
    at = end;
  }
  return SecretKind::none;
}

namespace {

// The candidate scan: one pass over a line for what every rule above needs at the least, so that
// an ordinary line is let go after a few vector compares. Each condition is necessary for its
// rules, never sufficient: a line that meets one is judged by the rules in full.
//
// - Every token format but the webhooks' and the private key's is a run of at least
//   kShortestTokenRun bytes of [A-Za-z0-9_.-] (its prefix and body together); a webhook's is one
//   of kShortestWebhookRun bytes of those and `/`; a private key's first line has five dashes.
// - An assignment or a `--name=` option: an `=` right after the last two bytes of a secret name.
// - A header: a `:` right after the last two bytes of a header name, and before the word's end.
// - A password in a URL: "://" and an `@` on the line.
// - An option that takes a secret, or one that does with a program the line names.
// - fish's `set`: a word that starts with "set".
constexpr size_t kShortestTokenRun = 20;
constexpr size_t kShortestWebhookRun = 45;

// The bytes that the scan tells apart, as bits of a block's masks.
constexpr unsigned kTokenByte = 1;
constexpr unsigned kWebhookByte = 2;  // a token byte or a slash
constexpr unsigned kDashByte = 4;
constexpr unsigned kSignByte = 8;  // `=`, `:` or `@`, each looked at where it stands
constexpr unsigned kSByte = 16;
// A byte after which a word may start: below '0' (blanks, quotes, `&`, `(`, `)` among them) but
// for the dash, or `;` or `|`.
constexpr unsigned kGapByte = 32;

constexpr std::array<unsigned char, 256> make_candidate_classes() {
  std::array<unsigned char, 256> classes{};
  for (int byte = 0; byte < 256; ++byte) {
    if ((make_classes()[byte] & (kBase64Url | kDot)) != 0)
      classes[byte] = kTokenByte | kWebhookByte;
    if (byte < '0' && byte != '-') classes[byte] |= kGapByte;
  }
  classes['/'] |= kWebhookByte;
  classes['-'] |= kDashByte;
  for (const unsigned char sign : {'=', ':', '@'})
    classes[sign] |= kSignByte;
  classes['s'] |= kSByte;
  classes[';'] |= kGapByte;
  classes['|'] |= kGapByte;
  return classes;
}

constexpr std::array<unsigned char, 256> kCandidateClasses = make_candidate_classes();

// Bytes as masks, bit i for byte i: of a block of 16, or of a whole line of up to 64.
struct BlockMasks {
  uint64_t token, webhook, dash, sign, s, gap;
};

// The masks of the `count` bytes at `block` (at most 16); bytes past them count as zeros, which
// fall in no class. Without `runs`, those of token bytes and slashes are left empty: a line too
// short for any token needs none.
BlockMasks block_masks_bytewise(const unsigned char* block, size_t count, bool runs) {
  BlockMasks masks{};
  for (unsigned i = 0; i < count; ++i) {
    const unsigned byte_class = kCandidateClasses[block[i]];
    const auto bit = [&](unsigned of) { return uint64_t{(byte_class & of) != 0} << i; };
    masks.token |= runs ? bit(kTokenByte) : 0;
    masks.webhook |= runs ? bit(kWebhookByte) : 0;
    masks.dash |= bit(kDashByte);
    masks.sign |= bit(kSignByte);
    masks.s |= bit(kSByte);
    masks.gap |= bit(kGapByte);
  }
  return masks;
}

#if defined(__SSE2__)
// Up to 16 bytes in a register, zeros after them, read from memory no further than they go. Loads
// that overlap stand in for a copy, whose narrow stores a wide load could not take at once.
__m128i load_up_to_16(const unsigned char* block, size_t count) {
  if (count == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const auto load = [block](size_t at, auto word) {
    memcpy(&word, block + at, sizeof word);
    return static_cast<uint64_t>(word);
  };
  uint64_t low = 0;
  uint64_t high = 0;
  if (count > 8) {
    low = load(0, uint64_t{});
    high = load(count - 8, uint64_t{}) >> (8 * (16 - count));
  } else if (count >= 4) {
    low = load(0, uint32_t{}) | load(count - 4, uint32_t{}) << (8 * (count - 4));
  } else if (count > 0) {
    low = uint64_t{block[0]} | uint64_t{block[count / 2]} << (8 * (count / 2)) |
          uint64_t{block[count - 1]} << (8 * (count - 1));
  }
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The same masks by SSE2's compares, which every x86-64 processor has. Bytes from 0x80 on are
// negative to its signed compares, and so fall in no range.
[[gnu::always_inline]] inline BlockMasks block_masks_by_vector(const unsigned char* block,
                                                               size_t count, bool runs) {
  const __m128i bytes = load_up_to_16(block, count);
  const auto mask = [](__m128i lanes) { return static_cast<uint64_t>(_mm_movemask_epi8(lanes)); };
  const auto is = [&bytes](char byte) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte)); };
  const auto within = [](__m128i lanes, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(lanes, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  // A letter of either case is one of a-z once the bit of lower case is set.
  const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
  const __m128i dash = is('-');
  // The zeros past the bytes fall in the range; no condition takes a word start there.
  const __m128i gap =
      _mm_or_si128(_mm_andnot_si128(dash, within(bytes, 0, '/')), _mm_or_si128(is(';'), is('|')));
  const __m128i sign = _mm_or_si128(is('='), _mm_or_si128(is(':'), is('@')));
  BlockMasks masks{0, 0, mask(dash), mask(sign), mask(is('s')), mask(gap)};
  if (runs) {
    const __m128i token =
        _mm_or_si128(_mm_or_si128(within(bytes, '-', '.'), within(bytes, '0', '9')),
                     _mm_or_si128(within(folded, 'a', 'z'), is('_')));
    masks.token = mask(token);
    masks.webhook = mask(_mm_or_si128(token, is('/')));
  }
  return masks;
}
#endif

// Bits by the last byte of a name for the byte before it (its low five bits): the names' last
// two bytes, and what else falls on the same bits.
using NameEnds = std::array<uint32_t, 256>;

// The bytes that stand for `byte` in a name: both cases of a letter, a dash for an underscore.
constexpr std::array<unsigned char, 2> stand_ins(unsigned char byte) {
  if (byte == '_') return {'_', '-'};
  if (byte >= 'A' && byte <= 'Z') return {byte, static_cast<unsigned char>(byte | 0x20)};
  return {byte, byte};
}

constexpr void add_name_end(NameEnds& ends, std::string_view name) {
  for (const unsigned char last : stand_ins(static_cast<unsigned char>(name[name.size() - 1]))) {
    for (const unsigned char before : stand_ins(static_cast<unsigned char>(name[name.size() - 2])))
      ends[last] |= uint32_t{1} << (before & 31);
  }
}

constexpr NameEnds make_secret_name_ends() {
  NameEnds ends{};
  for (const std::string_view name : kSecretNameEnds)
    add_name_end(ends, name);
  for (const std::string_view name : kSecretWords)
    add_name_end(ends, name);
  add_name_end(ends, kMysqlPassword);
  return ends;
}

constexpr NameEnds make_header_name_ends() {
  NameEnds ends{};
  // Less the colon that ends each.
  for (const std::string_view header : kKeyHeaders)
    add_name_end(ends, {header.data(), header.size() - 1});
  for (const std::string_view header : kAuthorizationHeaders)
    add_name_end(ends, {header.data(), header.size() - 1});
  return ends;
}

constexpr NameEnds kSecretNameEndings = make_secret_name_ends();
constexpr NameEnds kHeaderNameEndings = make_header_name_ends();

// True when the two bytes before `at` may end a name of `ends`.
bool after_name_end(std::string_view line, size_t at, const NameEnds& ends) {
  if (at < 2) return false;
  const auto last = static_cast<unsigned char>(line[at - 1]);
  const auto before = static_cast<unsigned char>(line[at - 2]);
  return (ends[last] >> (before & 31) & 1) != 0;
}

bool between_words(unsigned char byte) {
  return (kSplitBytes[byte] & kBetweenWords) != 0;
}

// True when the colon at `at` may end a header's name: the word ends there, or only quotes follow.
bool may_end_header_name(std::string_view line, size_t at) {
  if (!after_name_end(line, at, kHeaderNameEndings)) return false;
  const size_t next = at + 1;
  if (next == line.size()) return true;
  const auto byte = static_cast<unsigned char>(line[next]);
  return between_words(byte) || is_quote(byte);
}

// The programs whose options judge_option acts on, as bits, with the words that name them.
constexpr std::string_view kPasswordPrograms[] = {"mysql",     "mariadb", "sshpass", "login",
                                                  "redis-cli", "ldap",    "curl",    "keytool"};
constexpr unsigned kMysql = 1 | 2;  // mysql or mariadb
constexpr unsigned kSshpass = 4;
constexpr unsigned kLogin = 8;
constexpr unsigned kRedis = 16;
constexpr unsigned kLdap = 32;
constexpr unsigned kCurl = 64;
constexpr unsigned kKeytool = 128;

// Which of those programs the line names anywhere, each looked for once a line and only if asked.
struct NamedPrograms {
  unsigned looked;
  unsigned named;
};

bool names_any(std::string_view line, unsigned programs, NamedPrograms& known) {
  if ((programs & ~known.looked) == 0) return (known.named & programs) != 0;
  for (unsigned i = 0; i < std::size(kPasswordPrograms); ++i) {
    const unsigned bit = 1u << i;
    if ((programs & ~known.looked & bit) == 0) continue;
    known.looked |= bit;
    if (line.find(kPasswordPrograms[i]) != std::string_view::npos) known.named |= bit;
  }
  return (known.named & programs) != 0;
}

// True when the dash at `at` starts an option word (quotes at the word's edges aside) that
// judge_option acts on, with a program that the line names anywhere where that matters.
bool may_be_secret_option(std::string_view line, size_t at, NamedPrograms& programs) {
  // Only the keytool's options end in "storepass" or are "-keypass"; the others start with
  // one of a few letters.
  const auto byte_at = [line](size_t i) { return i < line.size() ? line[i] : '\0'; };
  const char second = byte_at(at + 1);
  const char letter = second == '-' ? byte_at(at + 2) : second;
  const std::string_view letters = second == '-' ? "ptsacu" : "pawu";
  if (letters.find(letter) == std::string_view::npos && !names_any(line, kKeytool, programs))
    return false;
  size_t start = at;
  while (start > 0 && is_quote(static_cast<unsigned char>(line[start - 1])))
    --start;
  if (start > 0 && !between_words(static_cast<unsigned char>(line[start - 1]))) return false;
  size_t end = at;
  while (end < line.size() && !between_words(static_cast<unsigned char>(line[end])))
    ++end;
  while (end > at && is_quote(static_cast<unsigned char>(line[end - 1])))
    --end;
  const std::string_view word(line.data() + at, end - at);
  if (word == "-pass" || word == "-passin" || word == "-passout" || is_secret_option(word))
    return true;
  if (word.size() > 2 && word[1] == 'p' && word[2] != '-' &&
      names_any(line, kMysql | kSshpass, programs))
    return true;
  if (word == "-p") return names_any(line, kSshpass | kLogin, programs);
  if (word == "-a") return names_any(line, kRedis, programs);
  if (word == "-w") return names_any(line, kLdap, programs);
  if (word == "-u" || word == "--user") return names_any(line, kCurl, programs);
  return (word.ends_with("storepass") || word == "-keypass") && names_any(line, kKeytool, programs);
}

// Calls `check` with the offset in the line of each bit of `bits` (of the window at `at`) until
// it says yes.
template <typename Check>
bool any_bit(uint64_t bits, size_t at, Check check) {
  for (; bits != 0; bits &= bits - 1) {
    if (check(at + static_cast<size_t>(std::countr_zero(bits)))) return true;
  }
  return false;
}

// What the scan carries from one window to the next.
struct CandidateScan {
  size_t token;    ///< the token bytes that end the windows so far
  size_t webhook;  ///< the token bytes and slashes that end them
  bool scheme;     ///< "://" seen
  bool at;         ///< `@` seen
  NamedPrograms programs;
};

// True when the `=`, `:` or `@` at `at` meets a condition, alone or with those seen before.
bool sign_meets_condition(std::string_view line, size_t at, CandidateScan& scan) {
  switch (line[at]) {
    case '=':
      return after_name_end(line, at, kSecretNameEndings);
    case ':':
      if (line.size() - at >= 3 && line[at + 1] == '/' && line[at + 2] == '/') scan.scheme = true;
      return may_end_header_name(line, at) || (scan.scheme && scan.at);
    default:
      scan.at = true;
      return scan.scheme;
  }
}

// The conditions that need a look at the bytes around a sign, an `s` or an option's dash, at
// the bits of the window at `at` given.
[[gnu::noinline]] bool bytes_meet_condition(std::string_view line, size_t at, uint64_t signs,
                                            uint64_t s_starts, uint64_t option_starts,
                                            CandidateScan& scan) {
  return any_bit(signs, at, [&](size_t i) { return sign_meets_condition(line, i, scan); }) ||
         any_bit(s_starts, at, [&](size_t i) { return tail(line, i).starts_with("set"); }) ||
         any_bit(option_starts, at,
                 [&](size_t i) { return may_be_secret_option(line, i, scan.programs); });
}

// True when `bits` holds a run of at least `least` ones.
template <size_t least>
constexpr bool has_run(uint64_t bits) {
  size_t length = 1;  // each bit of `bits` now starts a run of this many
  for (; 2 * length <= least; length *= 2)
    bits &= bits >> length;
  return (length < least ? bits & bits >> (least - length) : bits) != 0;
}

// A window of 64 bytes steps on by 48, so that each pattern of up to 16 bytes lies whole in one;
// its first 16 bytes are the last 16 of the window before, whose bits are looked at only there.
constexpr size_t kWindowStep = 48;
constexpr size_t kOverlap = 64 - kWindowStep;

// True when the run of `length` bytes of a kind that ends the windows so far, continued by a
// window whose bytes of the kind are `bits` (the new ones from bit `from` on), reaches `least`;
// else `length` becomes the run that ends this window.
template <size_t least>
bool run_reaches(size_t& length, uint64_t bits, size_t from) {
  if (has_run<least>(bits)) return true;
  const auto continued = static_cast<size_t>(std::countr_one(bits >> from));
  if (length + continued >= least) return true;
  length = continued == 64 - from ? length + continued : static_cast<size_t>(std::countl_one(bits));
  return false;
}

// Adds the masks of `block` to those of a window, as its bytes from `at` on.
void add_block(BlockMasks& window, const BlockMasks& block, size_t at) {
  window.token |= block.token << at;
  window.webhook |= block.webhook << at;
  window.dash |= block.dash << at;
  window.sign |= block.sign << at;
  window.s |= block.s << at;
  window.gap |= block.gap << at;
}

// The masks of the window at `at` of `line`, zeros past the line's end.
template <BlockMasks (*masks_of)(const unsigned char*, size_t, bool), bool runs>
[[gnu::always_inline]] inline BlockMasks window_masks(std::string_view line, size_t at) {
  BlockMasks window{};
  for (size_t block = 0; block < 64 && at + block < line.size(); block += 16) {
    const size_t count = std::min<size_t>(16, line.size() - at - block);
    add_block(window, masks_of(bytes_of(line) + at + block, count, runs), block);
  }
  return window;
}

// True when the window at `at`, whose masks are `window`, meets a condition; those of runs only
// with `runs`.
template <bool runs>
bool window_meets_condition(std::string_view line, size_t at, const BlockMasks& window,
                            CandidateScan& scan) {
  const size_t from = at == 0 ? 0 : kOverlap;
  const uint64_t dash = window.dash;
  if ((runs && (run_reaches<kShortestTokenRun>(scan.token, window.token, from) ||
                run_reaches<kShortestWebhookRun>(scan.webhook, window.webhook, from))) ||
      (dash & dash >> 1 & dash >> 2 & dash >> 3 & dash >> 4) != 0)
    return true;
  // Only keytool's options end in "pass"; a line with no "ss" at a word's end has none.
  if (at == 0 && line.size() <= 64) {
    const uint64_t word_ends =
        window.gap >> 2 | (line.size() >= 2 ? uint64_t{1} << (line.size() - 2) : 0);
    if ((window.s & window.s >> 1 & word_ends) == 0) scan.programs.looked |= kKeytool;
  }
  // Words that start with an `s` or a dash (the first of a run), after a byte between words or
  // at the line's start; and of all, the new bytes only.
  const uint64_t starts = (window.gap << 1 | (at == 0 ? 1 : 0)) & (~uint64_t{0} << from);
  const uint64_t option_starts = dash & ~(dash << 1) & starts;
  const uint64_t s_starts = window.s & starts;
  const uint64_t signs = window.sign & (~uint64_t{0} << from);
  return (signs | s_starts | option_starts) != 0 &&
         bytes_meet_condition(line, at, signs, s_starts, option_starts, scan);
}

template <BlockMasks (*masks_of)(const unsigned char*, size_t, bool)>
bool meets_condition(std::string_view line) {
  CandidateScan scan{0, 0, false, false, {}};
  if (line.size() < kShortestTokenRun)
    return window_meets_condition<false>(line, 0, window_masks<masks_of, false>(line, 0), scan);
  for (size_t at = 0; at < line.size(); at += kWindowStep) {
    if (window_meets_condition<true>(line, at, window_masks<masks_of, true>(line, at), scan))
      return true;
    if (line.size() - at <= 64) break;
  }
  return scan.token >= kShortestTokenRun || scan.webhook >= kShortestWebhookRun;
}

}  // namespace

bool may_hold_secret_bytewise(std::string_view line) {
  return meets_condition<block_masks_bytewise>(line);
}

bool may_hold_secret(std::string_view line) {
#if defined(__SSE2__)
  return meets_condition<block_masks_by_vector>(line);
#else
  return meets_condition<block_masks_bytewise>(line);
#endif
}

// A line this long goes to the rules at once: most such lines (of random bytes) meet a condition
// somewhere, and the scan's pass would come on top of the rules' own.
constexpr size_t kLongestScannedLine = size_t{1} << 20;

SecretKind find_secret(std::string_view line) {
  if (line.size() < kLongestScannedLine && !may_hold_secret(line)) return SecretKind::none;
  const SecretKind kind = find_token_format(line);
  return kind != SecretKind::none ? kind : find_secret_in_context(line);
}

bool holds_own_word(std::string_view line, OwnWords words) {
  const std::string_view text = words.text;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word(text.data() + at, end - at);
    if (!word.empty() && find_occurrence(line, word) != std::string_view::npos) return true;
    at = end + 1;
  }
  return false;
}

SecretKind secret_under_rule(std::string_view line, SecretRule rule) {
  if (rule.detect) {
    const SecretKind kind = find_secret(line);
    if (kind != SecretKind::none) return kind;
  }
  return holds_own_word(line, rule.words) ? SecretKind::own_word : SecretKind::none;
}

std::string_view secret_kind_text(SecretKind kind) {
  switch (kind) {
    case SecretKind::none:
      return "no secret";
    case SecretKind::aws_access_key:
      return "an AWS access key";
    case SecretKind::github_token:
      return "a GitHub token";
    case SecretKind::gitlab_token:
      return "a GitLab token";
    case SecretKind::slack_token:
      return "a Slack token";
    case SecretKind::slack_webhook:
      return "a Slack webhook";
    case SecretKind::discord_webhook:
      return "a Discord webhook";
    case SecretKind::stripe_key:
      return "a Stripe live key";
    case SecretKind::npm_token:
      return "an npm token";
    case SecretKind::pypi_token:
      return "a PyPI token";
    case SecretKind::google_api_key:
      return "a Google API key";
    case SecretKind::google_oauth_secret:
      return "a Google OAuth client secret";
    case SecretKind::google_oauth_token:
      return "a Google OAuth token";
    case SecretKind::openai_key:
      return "an OpenAI key";
    case SecretKind::anthropic_key:
      return "an Anthropic key";
    case SecretKind::hugging_face_token:
      return "a Hugging Face token";
    case SecretKind::digitalocean_token:
      return "a DigitalOcean token";
    case SecretKind::shopify_token:
      return "a Shopify token";
    case SecretKind::sendgrid_key:
      return "a SendGrid key";
    case SecretKind::docker_hub_token:
      return "a Docker Hub token";
    case SecretKind::vault_token:
      return "a Vault token";
    case SecretKind::age_secret_key:
      return "an age secret key";
    case SecretKind::pulumi_token:
      return "a Pulumi token";
    case SecretKind::databricks_token:
      return "a Databricks token";
    case SecretKind::json_web_token:
      return "a JSON web token";
    case SecretKind::private_key:
      return "a private key";
    case SecretKind::url_password:
      return "a password in a URL";
    case SecretKind::password_option:
      return "a password option";
    case SecretKind::secret_assignment:
      return "a secret assigned to a variable";
    case SecretKind::authorization_header:
      return "an authorization header";
    case SecretKind::own_word:
      return "one of your secret words";
  }
  return {};
}
