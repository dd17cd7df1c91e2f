#!/usr/bin/env bash
# What the shell file costs a prompt, seen by strace attached to a live SHELL_NAME in tmux: an
# empty Enter, a line of blanks or a line kept out starts no process and creates no file; the
# first line recorded starts one process, q-history, the recorder, and a recorded line after it
# none, since the recorder takes it; and the shell creates no file for a line (no temporary file
# for a here-string; the recorder's FIFOs and /dev/null, which bash opens with O_CREAT, exist
# already); in bash a line typed again under erasedups starts one subshell, which runs no
# program. The threads of fish's own are not processes; fish's own history files are its own.
# Usage: shell_cost_test.sh SHELL_NAME CMAKE BUILD_DIR
set -euo pipefail
shell_name=$1 cmake=$2 build_dir=$3
source "$(dirname "${BASH_SOURCE[0]}")/shell_support.sh"

command -v strace >/dev/null || skip "strace is not installed, so the shell's cost is not traced"

start_shell
wait_until test -f "$history_file"
shell_pid=$(ps -o pid= --ppid "$(tmux_ display-message -p -t "$session" '#{pane_pid}')" | tr -d ' ')
[[ -n $shell_pid ]] || fail "no shell process"

# trace LINE...: types the lines under strace, attached to the shell, and leaves the system
# calls that start processes, run programs and create files in $work/trace.
trace() {
  local line tracer
  strace -f -qq -p "$shell_pid" -o "$work/trace" \
    -e trace=execve,fork,vfork,clone,clone3,open,openat,creat 2>"$work/strace-err" &
  tracer=$!
  traced() { grep -q '^TracerPid:[[:space:]]*[1-9]' "/proc/$shell_pid/status"; }
  local deadline=$((SECONDS + 10))
  until traced; do
    if ! kill -0 "$tracer" 2>/dev/null || ((SECONDS >= deadline)); then
      skip "strace cannot attach to the shell here ($(head -c 200 "$work/strace-err"))"
    fi
    sleep 0.05
  done
  for line in "$@"; do type_line "$line"; done
  kill -INT "$tracer" && wait "$tracer" 2>/dev/null || true
}
# The processes started (forks, and clones that are not threads), the programs run and the
# files created, less q-history's own opening of q's file and fish's own history files: those
# of a process after it started q-history, and of the processes it starts (the recorder), are
# left out, not those before (where a here-string of zsh's would be made).
processes() { grep -E '(fork|clone3?)\(' "$work/trace" | grep -vc CLONE_THREAD || true; }
programs() { grep -c 'execve(' "$work/trace" || true; }
created() {
  local line path
  awk -v program="execve(\"$prefix/bin/q-history\"" 'index($0, program) { ran[$1] = 1 }
    ran[$1] && /(fork|clone3?)[( ]/ && $NF ~ /^[1-9][0-9]*$/ { ran[$NF] = 1 }
    !ran[$1] && /O_CREAT|creat\(/' "$work/trace" | grep -v -e "$work/data/fish/" |
    while IFS= read -r line; do
      path=${line#*\"} path=${path%%\"*}
      [[ -p $path || -c $path ]] || printf '%s\n' "$line"
    done
}

trace '' '' '   '
[[ $(processes) -eq 0 && $(programs) -eq 0 ]] ||
  fail "an empty Enter started $(processes) processes, $(programs) programs: $(cat "$work/trace")"
[[ -z $(created) ]] || fail "an empty Enter created files: $(created)"

# Each shell hands its lines to a recorder that the first line recorded starts: that line starts
# one process, q-history (whose own fork leaves the recorder behind), and the later ones none.
# A line that the shell keeps out (a leading space) starts nothing, not even the recorder.
trace ' : kept-out-line'
[[ $(processes) -eq 0 && $(programs) -eq 0 && -z $(created) ]] ||
  fail "a line kept out started $(processes) processes, $(programs) programs: $(cat "$work/trace")"
trace ': first-line'
wait_until grep -qxF ': first-line' "$history_file"
shell_forks=$(grep -E "^$shell_pid +(fork|vfork|clone3?)\(" "$work/trace" | grep -vc CLONE_THREAD || true)
[[ $shell_forks -eq 1 && $(programs) -eq 1 ]] ||
  fail "the first line started $shell_forks processes, $(programs) programs: $(cat "$work/trace")"
grep -q "execve(\"$prefix/bin/q-history\", .*\"record\", \"--serve" "$work/trace" ||
  fail "the program run for the first line was not the recorder: $(cat "$work/trace")"
[[ -z $(created) ]] || fail "the first line created files: $(created)"
trace ': recorded-line'
wait_until grep -qxF ': recorded-line' "$history_file"
[[ $(processes) -eq 0 && $(programs) -eq 0 ]] ||
  fail "a recorded line started $(processes) processes, $(programs) programs: $(cat "$work/trace")"
[[ -z $(created) ]] || fail "a recorded line created files: $(created)"
if [[ $shell_name == bash ]]; then
  # Under erasedups a line typed again leaves the count of entries as it was: only bash's own
  # note tells whether it added the line, read in a subshell that runs no program.
  type_line ' HISTCONTROL=ignorespace:erasedups'
  trace ': recorded-line'
  wait_until test "$(grep -cxF ': recorded-line' "$history_file")" -eq 2
  [[ $(processes) -eq 1 && $(programs) -eq 0 && -z $(created) ]] ||
    fail "a line typed again under erasedups started $(processes) processes, $(programs) programs, created [$(created)]: $(cat "$work/trace")"
fi
echo "PASSED: $shell_name's file starts nothing for an empty Enter, one process for the first line and none after"
