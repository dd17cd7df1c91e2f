// The secret rule of a run: the built-in detector, unless the user turned it off, and the user's
// own secret words, read from their file in the config folder under the trust rule.
#pragma once

#include "core/base.h"
#include "core/environment.h"
#include "core/secrets.h"

/// The path of the user's secret words, CONFIG/q/secrets, in a heap block the caller frees:
/// CONFIG is `config_home` where it is an absolute path (as the XDG rule says), else
/// `home`/.config; null when neither gives one.
char* own_words_path(const char* config_home, const char* home);
/// True unless `setting` (the value of Q_SECRETS) is `off`.
bool detector_on(const char* setting);

/// The rule of a run and the block that holds its words.
struct LoadedSecretRule {
  SecretRule rule;
  ByteBuffer words;  ///< the file's bytes, which `rule.words` views; free its data
};

/// The rule for `environment`: a missing words file gives no words; a file the trust rule
/// refuses, or that cannot be read, ends the run with "PATH: reason".
LoadedSecretRule load_secret_rule(const Environment& environment);
/// As load_secret_rule, but a refusal or a read error is reported as "PATH: reason" and yields
/// false, with no words held, and the run goes on.
bool load_secret_rule_or_report(const Environment& environment, LoadedSecretRule& loaded);
