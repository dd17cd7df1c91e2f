#!/usr/bin/env bash
# Secrets typed in a real interactive shell, plain and under the options users set: a line that
# holds a credential or one of the user's words is not recorded and the shell shows why, a line
# that only names a variable is recorded, and a command that q runs from the history runs but
# is not appended again. Each row starts a new shell. The test runs ROUNDS times (default 1), so
# that a flaky step shows itself.
# Usage: shell_secrets_test.sh SHELL_NAME CMAKE BUILD_DIR [ROUNDS]
set -euo pipefail
shell_name=$1 cmake=$2 build_dir=$3 rounds=${4:-1}
source "$(dirname "${BASH_SOURCE[0]}")/shell_support.sh"

grep -q 'q-history' "$prefix/share/q/q.$shell_name" ||
  skip "q.$shell_name does not record through q-history"

# Rows: the lines set before the source line, a tab, the lines set after it.
case $shell_name in
  bash) rows=($'\t' $'set -u\t' $'\tset -o posix') ;;
  zsh) rows=($'\t' $'setopt ksh_arrays no_unset\t' $'\tsetopt no_aliases') ;;
  fish) rows=($'\t' $'\tfish_vi_key_bindings; function fish_mode_prompt; end') ;;
esac

# A GitHub token of the documented shape, made here so that none lies in the repository.
token=ghp_$(printf 'x%.0s' {1..36})
mkdir -p "$work/config/q"
printf 'corp-internal-host\n' >"$work/config/q/secrets"
chmod 600 "$work/config/q/secrets"

holds_line() { [[ $(grep -cxF -- "$1" "$history_file" || true) -eq $2 ]]; }
mentions() { grep -qF -- "$1" "$history_file"; }

run_row() {
  # fish_vi_key_bindings leaves fish_key_bindings in fish's universal variables, which would
  # put the next row's fish in vi mode too.
  rm -rf "$work/state" "$work/home/.bash_history" "$work/data/fish/fish_history" \
    "$work/config/fish/fish_variables"
  # A command that holds a password, in q's history from before (imported with the detector
  # off, say): q runs it, and appends nothing.
  mkdir -p "$work/state/q" && chmod 700 "$work/state/q"
  printf '%s\n' 'echo sshpass -p hunter2 ran' >"$history_file"
  chmod 600 "$history_file"
  write_startup "$1" "$2"
  session=row-$3
  start_shell
  if [[ $shell_name == fish ]]; then
    type_line "set -gx GITHUB_TOKEN $token"
    type_line 'echo token-length (string length $GITHUB_TOKEN)'
  else
    type_line "export GITHUB_TOKEN=$token"
    type_line 'echo token-length ${#GITHUB_TOKEN}'
  fi
  wait_until screen_has 1 'not recorded: the line holds a GitHub token'
  wait_until screen_has 1 'token-length 40'
  type_line 'echo corp-internal-host up'
  wait_until screen_has 1 'not recorded: the line holds one of your secret words'
  type_line 'q sshpass'
  wait_until screen_has 1 'sshpass -p hunter2 ran'
  type_line 'echo row-done'
  wait_until holds_line 'echo row-done' 1
  mentions "$token" && fail "the token was recorded"
  mentions corp-internal-host && fail "a line with the user's word was recorded"
  holds_line 'echo sshpass -p hunter2 ran' 1 || fail "q appended the command with a password"
  holds_line 'q sshpass' 1 || fail "the q line was not recorded"
  grep -qF 'echo token-length' "$history_file" || fail "the line with a variable was not recorded"
  tmux_ kill-session -t "$session"
}

for ((round = 1; round <= rounds; round++)); do
  for i in "${!rows[@]}"; do
    run_row "${rows[$i]%%$'\t'*}" "${rows[$i]#*$'\t'}" "$round-$i"
  done
done
echo "PASSED ($shell_name)"
