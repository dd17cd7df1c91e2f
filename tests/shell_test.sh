#!/usr/bin/env bash
# q in a real interactive shell: installs q into a temporary prefix, starts SHELL_NAME in tmux
# with a start-up file that only sets SHELL and sources the installed integration file, types
# command lines and checks the screen and the default history file that the file created.
# Usage: shell_test.sh SHELL_NAME CMAKE BUILD_DIR
set -euo pipefail
shell_name=$1 cmake=$2 build_dir=$3
source "$(dirname "${BASH_SOURCE[0]}")/support/script_support.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED ($shell_name): $*" >&2
  echo "--- screen:" >&2
  screen >&2 || true
  echo "--- history file:" >&2
  cat -A "$history_file" >&2 || true
  exit 1
}

untested="so q's $shell_name file is not tested"
shell_path=$(command -v "$shell_name") || skip "$shell_name is not installed, $untested"
command -v tmux >/dev/null || skip "tmux is not installed, $untested"

work=$(mktemp -d "${TMPDIR:-/tmp}/shell-test.XXXXXX")
server=shell-test-$$-$shell_name
history_file=$work/state/q/history
tmux_() { tmux -L "$server" -f /dev/null "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" --component q >/dev/null
mkdir -p "$work/home" "$work/config/fish"

# Each shell gets its own start-up file and its own way of saying that a line with a leading
# space stays out of its history: bash HISTCONTROL, zsh HIST_IGNORE_SPACE, fish always. Debian's
# bash reads /etc/bash.bashrc before any --rcfile, so bash starts with none and is told to
# source its start-up file as the first line typed, before recording is on.
case $shell_name in
  bash)
    printf 'export SHELL=%s\nsource %s/share/q/q.bash\n' "$shell_path" "$prefix" >"$work/rc"
    start=(env HISTCONTROL=ignorespace "$shell_path" --noprofile --norc -i)
    ;;
  zsh)
    printf 'export SHELL=%s\nsource %s/share/q/q.zsh\n' "$shell_path" "$prefix" >"$work/home/.zshrc"
    start=(env ZDOTDIR="$work/home" "$shell_path" -d -o histignorespace -i)
    ;;
  fish)
    printf 'set -gx SHELL %s\nsource %s/share/q/q.fish\n' "$shell_path" "$prefix" \
      >"$work/config/fish/config.fish"
    start=(env XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" "$shell_path" -i)
    ;;
  *) fail "no start-up file for this shell" ;;
esac

# A clean environment: no history from outside, q on PATH, everything else under $work. The
# sanitizer settings pass through for a sanitized build of q.
environment=(HOME="$work/home" PATH="$prefix/bin:/usr/local/bin:/usr/bin:/bin" LC_ALL=C.UTF-8
  TERM=screen XDG_STATE_HOME="$work/state" "${sanitizer_settings[@]}")
env -u TMUX tmux -L "$server" -f /dev/null new-session -d -s test -x 200 -y 60 \
  env -i "${environment[@]}" "${start[@]}"

screen() { tmux_ capture-pane -p -J -t test -S -; }
# How many lines of the screen are exactly $1.
screen_count() { screen | grep -cxF -- "$1" || true; }
# Waits until the command "$@" succeeds, polling; fails after a deadline that leaves room for a
# machine busy with the other tests.
wait_until() {
  local deadline=$((SECONDS + 60))
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out waiting for: $*"
    sleep 0.05
  done
}
screen_shows_something() { [[ -n $(screen | tr -d '[:space:]') ]]; }
screen_has() { [[ $(screen_count "$2") -ge $1 ]]; }
history_ends_with() { [[ -f $history_file && $(tail -n 1 "$history_file") == "$1" ]]; }
type_line() {
  tmux_ send-keys -t test -l -- "$1"
  tmux_ send-keys -t test Enter
}
expect_history() {
  local expected
  expected=$(printf '%s\n' "$@")
  [[ $(cat "$history_file") == "$expected" ]] || fail "history file differs from: $expected"
}

wait_until screen_shows_something
if [[ $shell_name == bash ]]; then type_line "source $work/rc"; fi
wait_until test -f "$history_file"
[[ $(stat -c %a "$history_file") == 600 ]] || fail "history file mode $(stat -c %a "$history_file")"
[[ $(stat -c %a "${history_file%/*}") == 700 ]] || fail "history folder mode"

type_line 'echo one'
wait_until screen_has 1 one
type_line 'echo two'
wait_until screen_has 1 two
type_line q
wait_until screen_has 2 two
# q showed the command it ran on a line of its own; the typed lines have the prompt before them.
[[ $(screen_count 'echo two') -eq 1 ]] || fail "q did not show echo two"

# bash records a line at the next prompt, after it ran, so the line that q appended comes
# before the q that appended it; zsh and fish record a line before it runs.
if [[ $shell_name == bash ]]; then
  wait_until history_ends_with q
  expect_history 'echo one' 'echo two' 'echo two' q
else
  wait_until history_ends_with 'echo two'
  expect_history 'echo one' 'echo two' q 'echo two'
fi

type_line 'q one'
wait_until screen_has 2 one
wait_until screen_has 1 'echo one'

# An empty Enter, a line with a leading space and a command of several lines without a
# one-line form are not recorded; bash's joined form of a loop is. qp works inside $( ), and
# bytes outside ASCII and lines longer than the shells' output buffers arrive as typed.
tmux_ send-keys -t test Enter
type_line ' echo secret'
wait_until screen_has 1 secret
case $shell_name in
  fish)
    type_line 'begin'
    type_line 'echo several'
    type_line 'end'
    ;;
  *)
    type_line 'cat <<END'
    type_line 'several'
    type_line 'END'
    ;;
esac
wait_until screen_has 1 several
if [[ $shell_name == bash ]]; then
  type_line 'for w in x y'
  type_line 'do echo $w'
  type_line 'done'
  wait_until screen_has 1 y
fi
type_line 'echo x$(qp two)x'
wait_until screen_has 1 'xecho twox'
long="echo →$(printf 'z%.0s' {1..1100})"
type_line "$long"
wait_until screen_has 1 "→$(printf 'z%.0s' {1..1100})"
type_line 'echo last'
wait_until screen_has 1 last
wait_until history_ends_with 'echo last'

if [[ $shell_name == bash ]]; then
  expect_history 'echo one' 'echo two' 'echo two' q 'echo one' 'q one' \
    'for w in x y; do echo $w; done' 'echo two' 'echo x$(qp two)x' "$long" 'echo last'
else
  expect_history 'echo one' 'echo two' q 'echo two' 'q one' 'echo one' \
    'echo x$(qp two)x' 'echo two' "$long" 'echo last'
fi

# bash: the user's own PROMPT_COMMAND, here an array, still runs and sees $? and $_ as the
# command left them.
if [[ $shell_name == bash ]]; then
  type_line "PROMPT_COMMAND=('echo \"hook \$? \$_\"'); source $prefix/share/q/q.bash"
  type_line 'false last-word'
  wait_until screen_has 1 'hook 1 last-word'
  wait_until history_ends_with 'false last-word'
fi
echo "PASSED: $shell_name records the lines entered, and q runs them again"
