// Credentials on a command line: whether a line holds one, and which kind, so that it stays out
// of the history. Tokens of known formats are told by prefix, alphabet and length; the others by
// their context (a URL's password, a password option, an assignment to a variable whose name
// says it holds a secret, an authorization header, a private key's first line). A value that
// the shell expands ($TOKEN, $(cat file), `...`) is no credential on the line.
#pragma once

#include <cstddef>
#include <string_view>

/// What a line holds that keeps it out of the history; none when nothing.
enum class SecretKind : unsigned char {
  none,
  aws_access_key,
  github_token,
  gitlab_token,
  slack_token,
  slack_webhook,
  discord_webhook,
  stripe_key,
  npm_token,
  pypi_token,
  google_api_key,
  google_oauth_secret,
  google_oauth_token,
  openai_key,
  anthropic_key,
  hugging_face_token,
  digitalocean_token,
  shopify_token,
  sendgrid_key,
  docker_hub_token,
  vault_token,
  age_secret_key,
  pulumi_token,
  databricks_token,
  json_web_token,
  private_key,
  url_password,
  password_option,
  secret_assignment,
  authorization_header,
  own_word,
};

/// The kind in words, with its article, for "not recorded: the line holds KIND".
std::string_view secret_kind_text(SecretKind kind);

/// The first credential of a known format in `line`, leftmost first; none when there is none.
SecretKind find_token_format(std::string_view line);
/// find_token_format a byte at a time, without the pass over runs of token bytes: the same answer.
SecretKind find_token_format_bytewise(std::string_view line);
/// The first credential that `line` holds by its context, word by word; none when none.
SecretKind find_secret_in_context(std::string_view line);
/// False only where neither find_token_format nor find_secret_in_context finds anything in
/// `line`: a pass over its bytes for what each of their rules needs at the least.
bool may_hold_secret(std::string_view line);
/// may_hold_secret a byte at a time, without the processor's vector compares: the same answer.
bool may_hold_secret_bytewise(std::string_view line);
/// What `line` holds: a token of a known format before one known by its context.
SecretKind find_secret(std::string_view line);

/// The user's own secret words: fixed strings, one a line, in `text` (not owned).
struct OwnWords {
  std::string_view text;
};

/// True when `line` holds one of the non-empty lines of `words` (a last line without its
/// newline counts too), as bytes.
bool holds_own_word(std::string_view line, OwnWords words);

/// How lines are judged: the built-in detector on or off, and the user's own words.
struct SecretRule {
  bool detect;     ///< the built-in detector applies
  OwnWords words;  ///< the user's own words; empty for none
};

/// What keeps `line` out of the history under `rule`; none when nothing does.
SecretKind secret_under_rule(std::string_view line, SecretRule rule);
