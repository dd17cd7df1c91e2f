#!/usr/bin/env bash
# fish's recorder, the one q-history that q.fish starts at the first line it records and hands
# every line after it, in real fish in tmux: none before that line, for an empty Enter or in
# private mode; nothing of it shows (no job, no job message, no descriptor in a command run or in
# `exec fish`), the keys at the prompt leave it alone, sourcing the file again keeps it; a
# recorder killed or stopped leaves the shell usable and the lines recorded the old way, and so
# does Ctrl-C while fish waits to open its FIFO; its refusal of a file is said once; long and
# odd lines go through under the key bindings users set, and it ends with the shell, leaving
# nothing behind.
# Usage: shell_fish_recorder_test.sh CMAKE BUILD_DIR
set -euo pipefail
shell_name=fish cmake=$1 build_dir=$2
source "$(dirname "${BASH_SOURCE[0]}")/shell_support.sh"
source "$(dirname "${BASH_SOURCE[0]}")/recorder_support.sh"

# Starts a session with the start-up lines $2 after the source line; sets shell. No recorder
# until a line is recorded.
start_session() {
  session=$1
  rm -rf "$work/state" "$work/data/fish/fish_history"
  write_startup "" "${2-}"
  start_shell TMPDIR="$work/tmp"
  shell=$(shell_pid)
  [[ -n $shell ]] || fail "no shell process"
  type_line ''
  type_line '   '
  [[ -z $(recorder_of "$shell") ]] || fail "a recorder before the first line recorded"
}
# start_session, then a line recorded, which starts the recorder; sets recorder.
start_recording() {
  start_session "$@"
  type_line ': first'
  recorded ': first' || fail "the first line not recorded"
  recorder=$(recorder_of "$shell")
  [[ -n $recorder && $recorder != *$'\n'* ]] || fail "not one recorder: [$recorder]"
}
# Ends the session's shell and waits until its recorders and their folders are gone.
end_session() {
  local pids
  pids=$(recorder_of "$shell")
  type_keys exit
  wait_until test -f "$work/$session.status"
  for pid in ${recorder-} $pids; do wait_until ended "$pid"; done
  no_folder() { [[ -z $(recorder_folders) ]]; }
  local deadline=$((SECONDS + 60))
  until no_folder; do
    ((SECONDS < deadline)) || fail "a recorder's folder is left: $(ls -la $(recorder_folders))"
    sleep 0.05
  done
}
# Fails when the screen shows a message of fish's or q's own.
quiet_screen() {
  local messages='^(fish|q-history|q):|warning:|[Ee]rror|Job|ended|stopped'
  ! screen | grep -E -e "$messages" >/dev/null ||
    fail "a message on the screen: $(screen | grep -E -e "$messages")"
}
# Fails unless the shell left its recorder: none running, no folder, the later lines recorded.
left_recorder() {
  type_line "echo after-$1"
  recorded "echo after-$1" || fail "$1: not recorded after"
  wait_until ended "$recorder"
  [[ -z $(recorder_of "$shell") && -z $(recorder_folders) ]] ||
    fail "$1: the recorder was not left: [$(recorder_of "$shell")] [$(recorder_folders)]"
}

# Nothing of the recorder shows, and the keys at the prompt leave it alone.
start_recording plain
type_line 'echo "bang=[$last_pid]"'
wait_until screen_has 1 'bang=[]'
type_line 'jobs; echo jobs-done'
[[ $(screen | grep -c -e 'Job' -e 'running') -eq 0 ]] || fail "a job shows"
type_line "command ls -l /proc/self/fd/ >$work/child-fds"
wait_until test -s "$work/child-fds"
! grep -q q-recorder "$work/child-fds" || fail "a command inherits the recorder's descriptors: $(cat "$work/child-fds")"
type_line "sleep 1 & echo \"\$last_pid\" >$work/bang; jobs -p >$work/jobs"
[[ -s $work/bang && $(cat "$work/bang") == "$(cat "$work/jobs")" ]] ||
  fail "\$last_pid is $(cat "$work/bang"), the job $(cat "$work/jobs")"
for key in C-c C-z 'C-\'; do
  tmux_ send-keys -t "$session" "$key"
  type_line "echo after-${key//\\/backslash}"
  recorded "echo after-${key//\\/backslash}" || fail "not recorded after $key"
done
# The file sourced again keeps its one recorder.
type_line " source $prefix/share/q/q.fish"
type_line 'echo after-source'
[[ $(recorder_of "$shell") == "$recorder" ]] || fail "the recorder changed: $(recorder_of "$shell")"
# exec fish: the new shell holds none of the old recorder's descriptors, and records with a
# recorder of its own; both end with it.
type_line wait
type_line "exec $shell_path -i"
type_line "command ls -l /proc/$shell/fd/ >$work/exec-fds"
wait_until test -s "$work/exec-fds"
! grep -q q-recorder "$work/exec-fds" || fail "exec fish inherits the recorder's descriptors: $(cat "$work/exec-fds")"
for line in 'echo "bang=[$last_pid]"' 'jobs; echo jobs-done' 'echo after-source' wait \
  "command ls -l /proc/$shell/fd/ >$work/exec-fds"; do
  recorded "$line" || fail "not recorded: $line"
done
[[ $(recorder_of "$shell" | wc -l) -eq 2 ]] || fail "exec fish: not two recorders: $(recorder_of "$shell")"
end_session

# Private mode records nothing and starts no recorder.
shell_options=(--private)
start_session private
type_line 'echo in-private'
[[ -z $(recorder_of "$shell") && ! -s $history_file ]] || fail "private mode recorded, or started a recorder"
shell_options=()
recorder=
end_session

# A recorder killed, or stopped, then Ctrl-C at the prompt: the next line and the later ones are
# recorded the old way, each once, and the shell removes its folder (and ends the stopped one):
# fish sees in /proc that it is gone or stopped, and does not wait for it.
for signal in KILL STOP; do
  start_recording "$signal"
  kill "-$signal" "$recorder"
  tmux_ send-keys -t "$session" C-c
  left_recorder "$signal"
  [[ $(grep -c -x "echo after-$signal" "$history_file") -eq 1 ]] || fail "recorded twice"
  quiet_screen
  end_session
done

# Ctrl-C while fish waits to open the FIFO of a recorder that is gone (killed after fish looked
# at it): the shell comes back, leaves it, and records the line the old way. A program named
# q-history stands in for the killed recorder where fish looks before the open.
start_recording interrupted
ln -s "$(command -v sleep)" "$work/q-history"
"$work/q-history" 1000 &
standin=$!
disown "$standin"
kill -KILL "$recorder"
wait_until ended "$recorder"
sleeps() { [[ $(cat "/proc/$standin/comm") == q-history && $(cut -d ' ' -f 3 "/proc/$standin/stat") == S ]]; }
wait_until sleeps
waits_to_open() { [[ $(cat "/proc/$shell/wchan" 2>/dev/null) == wait_for_partner ]]; }
if [[ $(cat "/proc/$standin/wchan" 2>/dev/null) == hrtimer_nanosleep ]]; then
  type_line " set __q_recorder[1] $standin"
  type_keys 'echo after-open'
  wait_until waits_to_open
  tmux_ send-keys -t "$session" C-c
  wait_until at_prompt
  wait_until recorded 'echo after-open'
  wait_until ended "$standin"
  left_recorder open
else
  echo "note: /proc/PID/wchan shows nothing here, so Ctrl-C in the open is not tested"
  kill "$standin"
fi
end_session

# A reply that is not the line's (one for the line before, come late): the shell leaves the
# recorder and records the line the old way, once, whether it sees the recorder in /proc or, as
# where there is none, by its FIFOs. A script named q-history stands in for the recorder, keeps
# the fields of each request, and answers it with the sequence number before its own.
mkdir "$work/late"
# Started by bash itself, not through env, so that it keeps its name.
printf '#!%s\n' "$BASH" >"$work/late/q-history"
cat >>"$work/late/q-history" <<'EOF'
mkfifo "$1/in" "$1/out"
exec 3<>"$1/in" 4<>"$1/out"
while IFS= read -r -d '' sequence <&3; do
  printf '%s\n' "$sequence" >"$2"
  for field in 2 3 4 5 6 7 8 9; do IFS= read -r -d '' value <&3 && printf '%s\n' "$value"; done >>"$2"
  printf '%s 0 -\n\0' "$((sequence - 1))" >&4
done
EOF
chmod +x "$work/late/q-history"
for way in proc fifos; do
  start_recording "late-$way"
  kill -KILL "$recorder"
  wait_until ended "$recorder"
  rm -r "$(recorder_folders)"
  mkdir -m 700 "$work/tmp/q-recorder.late"
  "$work/late/q-history" "$work/tmp/q-recorder.late" "$work/late/request" &
  recorder=$!
  disown "$recorder"
  wait_until test -p "$work/tmp/q-recorder.late/out"
  unset=
  [[ $way == fifos ]] && unset='set -e __q_proc; '
  # A variable set but not exported is none of the recorder's, as it is none of a program's.
  type_line " ${unset}set -g Q_SECRETS $work/unexported; set __q_recorder $recorder $work/tmp/q-recorder.late"
  left_recorder "late-$way"
  [[ $(grep -c -x "echo after-late-$way" "$history_file") -eq 1 ]] || fail "recorded twice"
  # The request: sequence, quiet, history, Q_HISTORY, Q_SECRETS, XDG_CONFIG_HOME, HOME, umask,
  # line.
  printf '%s\n' 2 '' '' "$history_file" '' "$work/config" "$work/home" "$(umask)" \
    "echo after-late-$way" >"$work/expected-request"
  cmp -s "$work/expected-request" "$work/late/request" ||
    fail "the request was: $(cat -A "$work/late/request")"
  end_session
done

# The recorder's refusal of a file is said once, as without it, and it records again once the
# file is trusted again; a file named relative to the working folder is the shell's to record.
start_recording refusal
chmod 0666 "$history_file"
type_line 'echo untrusted'
wait_until screen_has 1 "$history_file: writable by other users; not used"
type_line 'echo still-untrusted'
[[ $(screen | grep -c 'writable by other users') -eq 1 ]] || fail "the refusal was said again"
chmod 0600 "$history_file"
type_line 'echo trusted-again'
recorded 'echo trusted-again' || fail "not recorded once trusted again"
! recorded 'echo untrusted' || fail "recorded into a file not trusted"
type_line " cd $work; set -gx Q_HISTORY state/q/history"
type_line 'echo relative'
recorded 'echo relative' || fail "not recorded into a file named relative to the working folder"
[[ $(recorder_of "$shell") == "$recorder" ]] || fail "the recorder was left"
end_session

# Long and odd lines with the key bindings users set; each row a new shell.
long=": $(head -c 70000 /dev/zero | tr '\0' x)"
odd=': odd é✓ %s %% \0 \\ "q" '\''$x'\'' end'
rows=('' 'fish_vi_key_bindings; function fish_mode_prompt; end')
for index in "${!rows[@]}"; do
  start_recording "row-$index" "${rows[index]}"
  type_line "$odd"
  paste_text "$long"
  type_line ''
  type_several_lines
  type_line 'q end'
  odd_twice() { [[ $(grep -c -xF -- "$odd" "$history_file") -eq 2 ]]; }
  wait_until odd_twice
  recorded "$long" || fail "row ${rows[index]}: the long line not recorded"
  ! grep -qx 'echo several' "$history_file" || fail "row ${rows[index]}: a line of several lines recorded"
  [[ $(tail -n 1 "$history_file") == "$odd" ]] || fail "row ${rows[index]}: q's own line is not last"
  [[ $(recorder_of "$shell") == "$recorder" ]] || fail "row ${rows[index]}: the recorder was left"
  quiet_screen
  end_session
done
echo "PASSED: fish's recorder"
