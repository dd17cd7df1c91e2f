// The substitutions: the chosen line rewritten by the `old:new` arguments.
#pragma once

#include "core/base.h"
#include "q/invocation.h"

/// The line rewritten by every substitution (owned), the line itself when there is none
/// (borrowed), or no command when an old text is missing; exits with "command too long" when a
/// result would pass kMaxCommandLength.
Command apply_substitutions(const Invocation& invocation, const char* line);
