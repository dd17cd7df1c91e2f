#!/usr/bin/env bash
# The recorder, the one q-history that q.bash and q.zsh leave running for a session from its
# first recorded line, in the real shell in tmux: nothing of it shows (no job, no job message,
# $! and the user's coproc as without q, no descriptor in a command run or in `exec SHELL`), the
# keys at the prompt leave it alone, a recorder killed, stopped or answering wrong or late
# leaves the shell usable and the lines recorded the old way, its messages reach the terminal
# under `stty tostop`, long and odd lines go through under the options users set, and it ends
# with the shell, leaving nothing behind.
# Usage: shell_recorder_test.sh SHELL_NAME CMAKE BUILD_DIR
set -euo pipefail
shell_name=$1 cmake=$2 build_dir=$3
source "$(dirname "${BASH_SOURCE[0]}")/shell_support.sh"

source "$(dirname "${BASH_SOURCE[0]}")/recorder_support.sh"

# Starts a session with the start-up lines $2 after the source line, types a line and waits for
# the recorder that the line starts (none before it); sets shell and recorder.
start_session() {
  session=$1
  rm -rf "$work/state" "$work/home/.bash_history" "$work/home/.zsh_history"
  write_startup "" "${2-}"
  start_shell TMPDIR="$work/tmp"
  shell=$(shell_pid)
  [[ -n $shell ]] || fail "no shell process"
  [[ -z $(recorder_of "$shell") ]] || fail "a recorder before the first line"
  type_line ''
  [[ -z $(recorder_of "$shell") ]] || fail "a recorder for an empty Enter"
  type_line ': first'
  wait_until test -n "$(recorder_of "$shell")"
  recorder=$(recorder_of "$shell")
  recorded ': first' || fail "the first line not recorded"
}
# Ends the session's shell and waits until its recorder and the recorder's folder are gone.
end_session() {
  type_keys exit
  wait_until test -f "$work/$session.status"
  wait_until ended "$recorder"
  wait_until test -z "$(recorder_folders)"
}
# Fails when the screen shows a message of the shell's or q's own.
quiet_screen() {
  local messages="^($shell_name|q-history|q):|still exists|Done|Killed|Stopped|suspended|terminated"
  ! screen | grep -E -e "$messages" >/dev/null ||
    fail "a message on the screen: $(screen | grep -E -e "$messages")"
}
# What differs between the shells: a coproc that answers a line, an exec of the shell without
# start-up files, the options for the rows of settings, and how long a line is pasted.
case $shell_name in
  bash)
    coproc_lines=('coproc { read -r x; echo "got $x"; read -r x; }'
      'echo hi >&"${COPROC[1]}"; read -r y <&"${COPROC[0]}"; echo "coproc-$y"')
    exec_line="export PS1; exec $shell_path --norc --noprofile -i"
    exit_on_error='set -e' no_unset='set -u' no_job= disowned='&'
    long_bytes=70000 doublings=4 big_bytes=1000000
    rows=('set -u' 'set -o posix' 'set -e' "HISTTIMEFORMAT='%F %T '" 'set -euo posix; HISTTIMEFORMAT=%s')
    ;;
  zsh)
    coproc_lines=('coproc { read -r x; echo "got $x"; read -r x }'
      'print -p hi; read -r -p y; echo "coproc-$y"')
    exec_line="export PS1; exec $shell_path -f -i"
    # A job disowned, which zsh neither warns of at exit nor hangs up.
    exit_on_error='setopt err_exit' no_unset='setopt no_unset' no_job=0 disowned='&!'
    # zsh's line editor takes a pasted line in a time that grows with the square of its length,
    # and zsh 5.9 crashes as it expands a line of 450 KB: its big entry is over 200 KB, past
    # the longest argument and a pipe's buffer.
    long_bytes=7000 doublings=5 big_bytes=200000
    # The last row is set as oh-my-zsh's history settings have it.
    rows=('setopt ksh_arrays' 'setopt no_aliases' 'setopt sh_word_split' 'setopt err_exit'
      'setopt no_unset' 'setopt ksh_arrays no_aliases sh_word_split no_unset no_clobber'
      'setopt extended_history hist_expire_dups_first hist_ignore_dups hist_verify inc_append_history share_history extended_glob auto_cd')
    ;;
esac

# Nothing of the recorder shows, and the keys at the prompt leave it alone.
start_session plain
# A blank after $!, so that no history expansion takes the ! ; zsh's $! is 0 before any job.
type_line 'echo "bang=[$! ]"'
wait_until screen_has 1 "bang=[$no_job ]"
type_line 'jobs; echo jobs-done'
[[ $(screen | grep -c -e '^\[' -e 'Running') -eq 0 ]] || fail "a job shows"
type_line "command ls -l /proc/self/fd/ >$work/child-fds"
wait_until test -s "$work/child-fds"
! grep -q q-recorder "$work/child-fds" || fail "a command inherits the recorder's descriptors: $(cat "$work/child-fds")"
type_line "sleep 1 & echo \$! >$work/bang; jobs -p >$work/jobs"
[[ -s $work/bang ]] && grep -qw -- "$(cat "$work/bang")" "$work/jobs" ||
  fail "\$! is $(cat "$work/bang"), the job $(cat "$work/jobs")"
# The coproc waits for a second line, so that the shell does not reap it and close its
# descriptors between the echo and the read.
type_line "${coproc_lines[0]}"
type_line "${coproc_lines[1]}"
wait_until screen_has 1 'coproc-got hi'
for key in C-c C-z 'C-\'; do
  tmux_ send-keys -t "$session" "$key"
  type_line "echo after-${key//\\/backslash}"
  wait_until recorded "echo after-${key//\\/backslash}"
done
# The file sourced again keeps its one recorder.
type_line " source $prefix/share/q/q.$shell_name"
type_line 'echo after-source'
[[ $(recorder_of "$shell") == "$recorder" ]] || fail "the recorder changed: $(recorder_of "$shell")"
! screen | grep -q -e 'still exists' || fail "the user's coproc met q's"
# exec SHELL: the new shell holds none of the old recorder's descriptors, which ends with it.
type_line "$exec_line"
type_line "command ls -l /proc/\$\$/fd/ >$work/exec-fds"
wait_until test -s "$work/exec-fds"
! grep -q q-recorder "$work/exec-fds" || fail "exec $shell_name inherits the recorder's descriptors: $(cat "$work/exec-fds")"
for line in 'echo "bang=[$! ]"' 'jobs; echo jobs-done' 'echo after-C-c' 'echo after-C-z' \
  'echo after-C-backslash'; do
  recorded "$line" || fail "not recorded: $line"
done
end_session

# A background job of the user's that outlives the shell does not keep the recorder.
start_session outlived
type_line "sleep 60 >/dev/null 2>&1 $disowned echo \$! >$work/outliving"
wait_until test -s "$work/outliving"
end_session
kill "$(cat "$work/outliving")" 2>/dev/null || true

# A recorder killed: the next lines are recorded the old way, and its folder is removed (under
# set -e, which nothing of q's may trip; the stopped one below is under set -u, since Ctrl-C
# ends a shell under set -e, with q or without).
start_session killed "$exit_on_error"
type_line 'echo before-kill'
kill -KILL "$recorder"
type_line 'echo after-kill'
type_line 'echo later'
for line in 'echo before-kill' 'echo after-kill' 'echo later'; do recorded "$line" || fail "not recorded: $line"; done
[[ -z $(recorder_of "$shell") && -z $(recorder_folders) ]] || fail "the killed recorder left $(recorder_folders)"
quiet_screen
end_session

# A recorder stopped: the shell waits for it until Ctrl-C, then records the rest the old way,
# and ends the recorder. bash runs the line and records it once; zsh neither runs it nor keeps
# it in its own history, and q's file does not get it either.
start_session stopped "$no_unset"
kill -STOP "$recorder"
type_keys 'echo after-stop'
# The shell holds the recorder's FIFOs open while it waits for the reply.
shell_waits() { ls -l "/proc/$shell/fd/" | grep -q q-recorder; }
wait_until shell_waits
tmux_ send-keys -t "$session" C-c
wait_until at_prompt
if [[ $shell_name == bash ]]; then
  wait_until recorded 'echo after-stop'
fi
type_line 'echo after-interrupt'
recorded 'echo after-interrupt' || fail "not recorded after the interrupt"
if [[ $shell_name == bash ]]; then
  [[ $(grep -c -x 'echo after-stop' "$history_file") -eq 1 ]] || fail "recorded twice"
else
  type_line "fc -ln 1 >$work/own-history"
  grep -qxF 'echo after-interrupt' "$work/own-history" || fail "zsh's history: $(cat "$work/own-history")"
  ! grep -qxF 'echo after-stop' "$work/own-history" || fail "zsh kept the line cut short"
  ! recorded 'echo after-stop' || fail "recorded the line that zsh left out"
fi
wait_until ended "$recorder"
[[ -z $(recorder_folders) ]] || fail "the stopped recorder left $(recorder_folders)"
end_session

# A reply that waits in `out` before the shell asks, as a late one would, with the sequence
# number of the next line: the shell takes it for no reply to that line, leaves the recorder
# (stopped, so that only the old way can record the line) and records the line the old way.
start_session late
kill -STOP "$recorder"
folder=$(recorder_folders)
exec {late}<>"$folder/out"
printf '2 0 -\n\0' >&"$late"
exec {late}>&-
type_line 'echo after-late'
recorded 'echo after-late' || fail "the line was taken as answered by a late reply"
wait_until ended "$recorder"
[[ -z $(recorder_folders) ]] || fail "the recorder left after a late reply left $(recorder_folders)"
type_line 'echo later'
recorded 'echo later' || fail "not recorded after the late reply"
quiet_screen
end_session

# Replies that the shell takes for wrong, each given by the test in the stopped recorder's place
# once the request came: another line's sequence number, a bad request's status, no reply form.
# The shell leaves the recorder and records the line the old way.
for reply in 'next 0 -' 'this e -' 'this 0'; do
  start_session "wrong-${reply// /-}"
  kill -STOP "$recorder"
  folder=$(recorder_folders)
  exec {request}<>"$folder/in" {answer}<>"$folder/out"
  type_keys "echo after-${reply// /-}"
  IFS= read -r -d '' -u "$request" sequence
  number=$sequence
  [[ $reply != next* ]] || number=$((sequence + 1))
  printf '%s\0' "$number ${reply#* }"$'\n' >&"$answer"
  exec {request}<&- {answer}>&-
  wait_until at_prompt
  wait_until recorded "echo after-${reply// /-}"
  wait_until ended "$recorder"
  [[ -z $(recorder_folders) ]] || fail "reply [$reply]: the recorder left $(recorder_folders)"
  type_line 'echo later'
  recorded 'echo later' || fail "reply [$reply]: not recorded after it"
  quiet_screen
  end_session
done

# Under `stty tostop` the recorder's messages reach the terminal, said once as before, and it
# goes on recording once the file is trusted again.
start_session tostop 'stty tostop'
type_line 'echo trusted'
chmod 0666 "$history_file"
type_line 'echo untrusted'
wait_until screen_has 1 "$history_file: writable by other users; not used"
type_line 'echo still-untrusted'
[[ $(screen | grep -c 'writable by other users') -eq 1 ]] || fail "the refusal was said again"
[[ $(ps -o stat= -p "$recorder") != T* ]] || fail "the recorder stopped"
chmod 0600 "$history_file"
type_line 'echo trusted-again'
wait_until recorded 'echo trusted-again'
[[ $(recorder_of "$shell") == "$recorder" ]] || fail "the recorder was left"
! recorded 'echo untrusted' || fail "recorded into a file not trusted"
end_session

# Long and odd lines under the options users set; each row a new shell.
long=": $(head -c "$long_bytes" /dev/zero | tr '\0' x)"
# An escape typed through quoted-insert (quoted, since zsh takes [31m for a pattern), and
# characters of several bytes.
odd=$': odd \'\e[31m\' \xc3\xa9\xe2\x9c\x93 end'
for index in "${!rows[@]}"; do
  start_session "row-$index" "${rows[index]}"
  tmux_ send-keys -t "$session" -l -- "${odd%%$'\e'*}"
  tmux_ send-keys -t "$session" C-v Escape
  tmux_ send-keys -t "$session" -l -- "${odd#*$'\e'}"
  type_line ''
  paste_text "$long"
  type_line ''
  type_several_lines
  type_line 'q end'
  odd_twice() { [[ $(grep -c -xF -- "$odd" "$history_file") -eq 2 ]]; }
  wait_until odd_twice
  recorded "$long" || fail "row ${rows[index]}: the long line not recorded"
  [[ $(tail -n 1 "$history_file") == "$odd" ]] || fail "row ${rows[index]}: q's own line is not last"
  [[ $(recorder_of "$shell") == "$recorder" ]] || fail "row ${rows[index]}: the recorder was left"
  quiet_screen
  end_session
done
# An entry over 1 MB (in zsh 200 KB), which no pipe holds either way: history expansion doubles
# the last one.
start_session big
paste_text "$long"
type_line ''
for ((doubled = 0; doubled < doublings; doubled++)); do type_line ': !! !!'; done
big_recorded() { [[ $(awk '{ if (length($0) > n) n = length($0) } END { print n }' "$history_file") -gt $big_bytes ]]; }
wait_until big_recorded
[[ $(recorder_of "$shell") == "$recorder" ]] || fail "the recorder was left for a line over $big_bytes bytes"
type_line 'echo after-big'
recorded 'echo after-big' || fail "not recorded after the line over $big_bytes bytes"
end_session
echo "PASSED: $shell_name's recorder"
