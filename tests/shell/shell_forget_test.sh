#!/usr/bin/env bash
# q-history forget typed in a real interactive shell: the lines that hold the word leave q's
# history file, the q line that ran one of them included, and the forget line is never recorded.
# Usage: shell_forget_test.sh SHELL_NAME CMAKE BUILD_DIR
set -euo pipefail
shell_name=$1 cmake=$2 build_dir=$3
source "$(dirname "${BASH_SOURCE[0]}")/shell_support.sh"

# The shell files leave the forget line out when they record through q-history.
grep -q 'q-history' "$prefix/share/q/q.$shell_name" ||
  skip "q.$shell_name does not record through q-history, so forget's line would be kept"

# Waits until the history file holds the line $1 (a whole line) $2 times.
holds_line() { [[ $(grep -cxF -- "$1" "$history_file" || true) -eq $2 ]]; }
# Whether some line of the screen holds $1.
screen_mentions() { screen | grep -qF -- "$1"; }
# Whether some line of the history file holds $1.
mentions() { grep -qF -- "$1" "$history_file"; }

start_shell
wait_until test -f "$history_file"
type_line 'echo public one'
type_line 'echo my-secret-word two'
wait_until screen_has 1 'my-secret-word two'
type_line 'q my-secret-word'
wait_until screen_has 2 'my-secret-word two'
# bash records a line at the next prompt.
type_line 'echo public three'
wait_until holds_line 'echo public three' 1
wait_until holds_line 'q my-secret-word' 1
# The typed line, the line that q ran and appended, and the q line.
[[ $(grep -cF my-secret-word "$history_file") -eq 3 ]] || fail "the secret lines were not recorded"

type_keys 'q-history forget my-secret-word'
wait_until screen_has 1 '3 lines hold every word'
wait_until screen_mentions 'Remove them from the history? [y/N]'
type_keys y
wait_until screen_has 1 '3 lines removed'
wait_until at_prompt
# Whatever the shell records of the forget line, it has by the time the next line is recorded.
type_line 'echo public four'
type_line 'echo public five'
wait_until holds_line 'echo public five' 1
mentions my-secret-word && fail "a line that holds the word is still in the history file"
mentions 'q-history forget' && fail "the forget line was recorded"
expected=$(printf '%s\n' 'echo public one' 'echo public three' 'echo public four' \
  'echo public five')
[[ $(cat "$history_file") == "$expected" ]] || fail "the other lines differ"
[[ $(permissions "$history_file") == -rw------- ]] || fail "history file mode"

# With no word on its line, forget asks for the words and reads them unseen: the secret is on
# the screen only in the typed echo line, its output and forget's list. Ctrl-Z while it asks
# stops it; fg brings the question back, still unseen.
type_line 'echo other-Secret6 six'
wait_until holds_line 'echo other-Secret6 six' 1
type_keys 'q-history forget'
wait_until screen_mentions 'Words to forget (not shown): '
tmux_ send-keys -t "$session" C-z
wait_until at_prompt
type_keys 'fg'
wait_until pane_runs q-history
tmux_ send-keys -t "$session" -l -- 'other-Secret6'
tmux_ send-keys -t "$session" Enter
wait_until screen_has 1 '1 line holds every word'
wait_until screen_mentions 'Remove them from the history? [y/N]'
type_keys y
wait_until screen_has 1 '1 line removed'
wait_until at_prompt
shown=$(screen | grep -cF other-Secret6 || true)
[[ $shown -eq 3 ]] || fail "the typed words showed: $shown lines hold them"$'\n'"$(screen)"
mentions other-Secret6 && fail "the line with the typed word is still in the history file"
echo "PASSED ($shell_name)"
