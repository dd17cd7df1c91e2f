# Shared by the tests of the shell files: sourced, not run, with shell_name, cmake and build_dir
# set. Installs q into a temporary prefix and starts SHELL_NAME interactively in a private tmux
# server, with a start-up file that only sets SHELL and sources the installed shell file.
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_support.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED ($shell_name): $*" >&2
  echo "--- screen:" >&2
  screen >&2 || true
  echo "--- history file:" >&2
  od -c "$history_file" | tail -n 40 >&2 || true
  exit 1
}

untested="so q's $shell_name file is not tested"
shell_path=$(command -v "$shell_name") || skip "$shell_name is not installed, $untested"
command -v tmux >/dev/null || skip "tmux is not installed, $untested"
# A UTF-8 locale for the shells' line editors, whatever this system calls it.
utf8_locale=$(locale -a 2>/dev/null | grep -i -E '^(c|en_us)\.utf-?8$' | sed -n 1p) || true
[[ -n $utf8_locale ]] || skip "no UTF-8 locale, $untested"

work=$(mktemp -d "${TMPDIR:-/tmp}/shell-test.XXXXXX")
server=shell-test-$$-$shell_name
history_file=$work/state/q/history
session=test
tmux_() { tmux -L "$server" -f "$work/tmux.conf" "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Room for every line that a test looks back at.
echo 'set-option -g history-limit 100000' >"$work/tmux.conf"
# A session that outlives the shells, so that the server does not exit, and refuse the next
# one, each time the last shell ends.
env -u TMUX tmux -L "$server" -f "$work/tmux.conf" new-session -d -s keeper sleep 100000

prefix=$work/prefix
prompt=test-prompt:
"$cmake" --install "$build_dir" --prefix "$prefix" --component q >/dev/null
# fish makes completions from the manual pages in the background, in this folder, unless it is
# there already: with it made here, nothing runs behind the test's back.
mkdir -p "$work/home" "$work/config/fish" "$work/data/fish/generated_completions"
# Each shell's start-up file only sets SHELL and a prompt that the test waits for, and sources
# the installed file, with the lines $1 before the source line and $2 after it. Debian's bash
# reads /etc/bash.bashrc before any --rcfile, so bash starts with none and is told to source its
# start-up file as the first line typed, before recording is on (with a space in front, so that
# bash's own history leaves it out).
write_startup() {
  local before=${1-} after=${2-}
  case $shell_name in
    bash)
      printf 'export SHELL=%s\nPS1=%q\n%s\nsource %s/share/q/q.bash\n%s\n' "$shell_path" \
        "$prompt " "$before" "$prefix" "$after" >"$work/rc"
      ;;
    zsh)
      printf 'export SHELL=%s\nPROMPT=%q\n%s\nsource %s/share/q/q.zsh\n%s\n' "$shell_path" \
        "$prompt " "$before" "$prefix" "$after" >"$work/home/.zshrc"
      ;;
    fish)
      printf 'set -gx SHELL %s\nset -g fish_greeting\nfunction fish_prompt; printf %%s %q; end
%s\nsource %s/share/q/q.fish\n%s\n' "$shell_path" "$prompt " "$before" "$prefix" "$after" \
        >"$work/config/fish/config.fish"
      ;;
    *) fail "no start-up file for this shell" ;;
  esac
}
write_startup

# A clean environment: no history from outside, q on PATH, everything else under $work.
environment=(HOME="$work/home" PATH="$prefix/bin:/usr/local/bin:/usr/bin:/bin"
  LC_ALL="$utf8_locale" TERM=screen XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"
  XDG_CONFIG_HOME="$work/config" "${sanitizer_settings[@]}")

# Starts the shell in tmux session $session, with the variables "$@" set and the options in the
# array shell_options, and writes its exit status to $work/$session.status when it ends. Each
# shell has its own way of saying that a line with a leading space stays out of its history:
# bash HISTCONTROL, zsh HIST_IGNORE_SPACE, fish always.
shell_options=()
start_shell() {
  launch_shell "$@"
  wait_until screen_shows_something
  if [[ $shell_name == bash ]]; then type_keys " source $work/rc"; fi
  wait_until at_prompt
}
# start_shell without the wait and, for bash, without the start-up file.
launch_shell() {
  local start
  case $shell_name in
    bash) start=(env HISTCONTROL=ignorespace "$shell_path" --noprofile --norc -i) ;;
    zsh) start=(env ZDOTDIR="$work/home" "$shell_path" -d -o histignorespace -i) ;;
    fish) start=("$shell_path" -i) ;;
  esac
  rm -f "$work/$session.status"
  env -u TMUX tmux -L "$server" -f "$work/tmux.conf" new-session -d -s "$session" -x 200 -y 60 \
    env -i "${environment[@]}" "$@" sh -c '"$@"; echo "$?" >"$0"' "$work/$session.status" \
    "${start[@]}" "${shell_options[@]}"
}

screen() { tmux_ capture-pane -p -J -t "$session" -S -; }
# Whether the program in the foreground of the session's terminal is $1.
pane_runs() { [[ $(tmux_ display-message -p -t "$session" '#{pane_current_command}') == "$1" ]]; }
# How many lines of the screen are exactly $1, less the blanks after it (zsh's PROMPT_SP leaves
# a line of them where the first prompt's hooks then write).
screen_count() { screen | sed 's/[[:blank:]]*$//' | grep -cxF -- "$1" || true; }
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
# Types line $1 and Enter.
type_keys() {
  tmux_ send-keys -t "$session" -l -- "$1"
  tmux_ send-keys -t "$session" Enter
}
# Types line $1 and Enter at the prompt, and waits for the next prompt, so that nothing typed
# ahead mixes with the output on the screen.
type_line() {
  local prompts_before
  prompts_before=$(prompt_count)
  type_keys "$1"
  wait_until at_new_prompt "$prompts_before"
}
# Types a command of several lines that has no one-line form; it prints several.
type_several_lines() {
  if [[ $shell_name == fish ]]; then
    type_keys begin && type_keys 'echo several' && type_line end
  else
    type_keys 'cat <<END' && type_keys several && type_line END
  fi
}
prompt_count() { screen | grep -c "^$prompt" || true; }
# Whether the last line on the screen is a prompt with nothing typed after it.
at_prompt() { [[ $(screen | sed -e 's/[[:space:]]*$//' -e '/^$/d' | tail -n 1) == "$prompt" ]]; }
at_new_prompt() { [[ $(prompt_count) -gt $1 ]] && at_prompt; }
# The permissions of file $1 as ls shows them, such as -rw-------.
permissions() { ls -ld -- "$1" | cut -c 1-10; }
