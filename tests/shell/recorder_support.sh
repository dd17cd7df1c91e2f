# Shared by the tests of the shells' recorders: sourced after shell_support.sh, with session and
# prefix set by it. Finds the shell of a session and its recorder, and the recorder's folder.
command -v pgrep >/dev/null || skip "pgrep is not installed, so the recorder cannot be found"
[[ -d /proc/self/fd ]] || skip "no /proc, so the descriptors of the shell and its commands cannot be seen"
mkdir -p "$work/tmp"

# The shell of session $session, and its recorders, oldest first (empty while there is none).
shell_pid() { ps -o pid= --ppid "$(tmux_ display-message -p -t "$session" '#{pane_pid}')" | tr -d ' '; }
recorder_of() { pgrep -x -f "$prefix/bin/q-history record --serve(-lines)? $1" || true; }
# Whether process $1 has ended: gone, or a zombie that nobody reaped yet.
ended() { ! kill -0 "$1" 2>/dev/null || [[ $(ps -o stat= -p "$1" 2>/dev/null) == Z* ]]; }
recorder_folders() { find "$work/tmp" -mindepth 1 -maxdepth 1 -name 'q-recorder.*'; }
recorded() { grep -qxF -- "$1" "$history_file"; }
# Pastes text $1 into the session as a terminal pastes it, through a tmux buffer.
paste_text() {
  printf '%s' "$1" >"$work/paste"
  tmux_ load-buffer -b paste "$work/paste"
  tmux_ paste-buffer -d -b paste -t "$session"
}
