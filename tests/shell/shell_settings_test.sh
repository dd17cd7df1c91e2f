#!/usr/bin/env bash
# bash's history settings: under each row of settings, a new bash in tmux is typed the same
# lines, and q's file must hold what bash kept of them, each once, in the order they ran, with
# the line that q appended after the line that ran q; a line that bash kept out leaves no trace,
# not even the command that a q in it ran. Rows with two terminals share one HISTFILE and load
# each other's lines at each prompt. Rows with bash-preexec need its file: Q_TEST_BASH_PREEXEC,
# else where a package would put it; they are left out, and say so, without it.
# Usage: shell_settings_test.sh CMAKE BUILD_DIR
set -euo pipefail
shell_name=bash cmake=$1 build_dir=$2
source "$(dirname "${BASH_SOURCE[0]}")/shell_support.sh"

preexec=
for candidate in "${Q_TEST_BASH_PREEXEC-}" /usr/share/bash-preexec/bash-preexec.sh \
  /usr/local/share/bash-preexec/bash-preexec.sh; do
  if [[ -n $candidate && -r $candidate ]]; then preexec=$candidate && break; fi
done

# The lines each row types, and their letters in the rows' expectations: o, t, s, h for the
# typed echo lines, Q for ` q two` and T for the echo two that it runs, q for `q one` and O for
# the echo one that it runs. The empty Enter has no letter.
typed=('echo one' 'echo two' ' echo space' 'echo one' 'echo one' '' 'echo three' ' q two'
  'q one')
declare -A line_of=([o]='echo one' [t]='echo two' [s]=' echo space' [h]='echo three'
  [Q]=' q two' [T]='echo two' [q]='q one' [O]='echo one')

# Rows: a name, the lines before the source line, the lines after it, and the letters of what
# q's file then holds.
rows=(
  'none|HISTCONTROL=||o t s o o h Q T q O'
  'ignorespace|HISTCONTROL=ignorespace||o t o o h q O'
  'ignoredups|HISTCONTROL=ignoredups||o t s o h Q T q O'
  'ignoreboth|HISTCONTROL=ignoreboth||o t o h q O'
  'erasedups|HISTCONTROL=erasedups||o t s o o h Q T q O'
  'ignorespace:erasedups|HISTCONTROL=ignorespace:erasedups||o t o o h q O'
  'ignoredups:erasedups|HISTCONTROL=ignoredups:erasedups||o t s o h Q T q O'
  'erasedups after|HISTCONTROL=ignorespace|HISTCONTROL=erasedups|o t s o o h Q T q O'
  "HISTIGNORE|HISTCONTROL=; HISTIGNORE='echo three:&'||o t s o Q T q O"
  'set +o history||set +o history|'
  'HISTSIZE=0|HISTSIZE=0||'
  "history -n, string, before|PROMPT_COMMAND='history -a; history -n'||o t o o h q O"
  "history -n, string, after||PROMPT_COMMAND+=\$'\\n''history -a; history -n'|o t o o h q O"
  "history -r, array, before|PROMPT_COMMAND=('history -a; history -c; history -r')||o t o o h q O"
  "history -r, array, after||PROMPT_COMMAND+=('history -a; history -c; history -r')|o t o o h q O"
  "history -r, string, after, erasedups|HISTCONTROL=ignorespace:erasedups|PROMPT_COMMAND+=\$'\\n''history -a; history -c; history -r'|o t o o h q O"
)
# bash-preexec takes ignorespace out of HISTCONTROL, so that bash keeps those lines; HISTIGNORE
# keeps them out again.
if [[ -n $preexec ]]; then
  rows+=("bash-preexec before|source $preexec||o t s o o h Q T q O"
    "bash-preexec after||source $preexec|o t s o o h Q T q O"
    "bash-preexec after, ignoreboth|HISTCONTROL=ignoreboth|source $preexec|o t s o h Q T q O"
    "bash-preexec, HISTIGNORE|HISTIGNORE=' *'|source $preexec|o t o o h q O")
else
  echo "note: no bash-preexec here (set Q_TEST_BASH_PREEXEC to its file), so its rows are left out"
fi

# Whether q's file holds the lines $1 (without their last newline, as $( ) leaves them).
history_is() { cmp -s "$history_file" <([[ -z $1 ]] || printf '%s\n' "$1"); }
expect_history() {
  local deadline=$((SECONDS + 20))
  until history_is "$1"; do
    if ((SECONDS >= deadline)); then
      echo "--- expected history:" >&2
      printf '%s\n' "$1" | od -c | tail -n 20 >&2
      fail "the history file differs ($2)"
    fi
    sleep 0.05
  done
}
# The lines of letters $1, each followed by a newline.
lines_of() {
  local letter
  for letter in $1; do printf '%s\n' "${line_of[$letter]}"; done
}
# Ends the session's shell without its own history reaching the next row.
end_session() {
  type_keys ' unset HISTFILE; exit'
  wait_until test -s "$work/$session.status"
}
fresh_state() { rm -rf "$work/state" "$work/home/.bash_history"; }

number=0
for row in "${rows[@]}"; do
  IFS='|' read -r name before after letters <<<"$row"
  number=$((number + 1))
  fresh_state
  write_startup "$before" "$after"
  session=row-$number
  start_shell
  wait_until test -f "$history_file"
  # Lines from elsewhere, so that the q lines find their commands where bash keeps none.
  printf '%s\n' 'echo one' 'echo two' >>"$history_file"
  for line in "${typed[@]}"; do type_line "$line"; done
  wait_until screen_has 4 one
  [[ $(screen_count 'echo two') -eq 1 && $(screen_count two) -eq 2 ]] ||
    fail "q did not run echo two and echo one ($name)"
  expect_history "$(lines_of "o t $letters")" "$name"
  end_session
done

# Two terminals on one HISTFILE, each loading the other's lines at its prompts: empty Enters and
# lines with a leading space in one record nothing, and q in the other runs its own last command.
two_rows=(
  "history -n|HISTCONTROL=ignorespace|PROMPT_COMMAND+=\$'\\n''history -a; history -n'"
  "history -r|HISTCONTROL=ignorespace|PROMPT_COMMAND+=\$'\\n''history -a; history -c; history -r'"
  "history -r, erasedups|HISTCONTROL=ignorespace:erasedups|PROMPT_COMMAND+=('history -a; history -c; history -r')"
)
for row in "${two_rows[@]}"; do
  IFS='|' read -r name before after <<<"$row"
  number=$((number + 1))
  fresh_state
  write_startup "$before" "$after"
  for session in a-$number b-$number; do start_shell; done
  at() { session=$1-$number && type_line "$2"; }
  at a 'echo a-one'
  at b 'echo b-one'
  at a ''
  at a ' echo a-space'
  at b ''
  at b ' echo b-space'
  at b 'echo b-one'
  at a 'echo a-two'
  at b ''
  at a ''
  at a q
  wait_until screen_has 2 a-two
  expect_history "$(printf '%s\n' 'echo a-one' 'echo b-one' 'echo b-one' 'echo a-two' q \
    'echo a-two')" "two terminals, $name"
  for session in a-$number b-$number; do end_session; done
done
echo "PASSED: bash's file follows bash's history under $number rows of settings"
