#!/usr/bin/env bash
# q in a real interactive shell: types command lines into SHELL_NAME in tmux and checks the
# screen and the bytes of the default history file that the shell file created, first for the
# lines recorded, then for the commands that q and qq run in the shell itself.
# Usage: shell_test.sh SHELL_NAME CMAKE BUILD_DIR
set -euo pipefail
shell_name=$1 cmake=$2 build_dir=$3
source "$(dirname "${BASH_SOURCE[0]}")/shell_support.sh"

# The lines that the history file must hold, oldest first.
expected=()
# The line typed and the line that q appended for it: every shell records a line before it
# runs.
typed_q() { expected+=("$1" "$2"); }
# A line added to the history file behind the shell's back, as another shell would.
add_line() {
  printf '%s\n' "$1" >>"$history_file"
  expected+=("$1")
}
history_is_expected() { cmp -s "$history_file" <(printf '%s\n' "${expected[@]}"); }
expect_history() {
  local deadline=$((SECONDS + 20))
  until history_is_expected; do
    if ((SECONDS >= deadline)); then
      echo "--- expected history:" >&2
      printf '%s\n' "${expected[@]}" | od -c | tail -n 20 >&2
      fail "the history file differs from the expected lines ($1)"
    fi
    sleep 0.05
  done
}

start_shell
wait_until test -f "$history_file"
[[ $(permissions "$history_file") == -rw------- ]] || fail "history file mode"
[[ $(permissions "${history_file%/*}") == drwx------ ]] || fail "history folder mode"

type_line 'echo one'
wait_until screen_has 1 one
type_line 'echo two'
wait_until screen_has 1 two
type_line q
wait_until screen_has 2 two
# q showed the command it ran on a line of its own; the typed lines have the prompt before them.
[[ $(screen_count 'echo two') -eq 1 ]] || fail "q did not show echo two"
expected=('echo one' 'echo two')
typed_q q 'echo two'
expect_history 'q'

type_line 'q one'
wait_until screen_has 2 one
wait_until screen_has 1 'echo one'
typed_q 'q one' 'echo one'

# An empty Enter, a line with a leading space and a command of several lines without a
# one-line form are not recorded; bash's joined form of a loop is. qp works inside $( ), and
# bytes outside ASCII and lines longer than the shells' output buffers arrive as typed.
type_line ''
type_line ' echo secret'
wait_until screen_has 1 secret
type_several_lines
wait_until screen_has 1 several
if [[ $shell_name == bash ]]; then
  type_keys 'for w in x y'
  type_keys 'do echo $w'
  type_line 'done'
  wait_until screen_has 1 y
  expected+=('for w in x y; do echo $w; done')
fi
type_line 'echo x$(qp two)x'
wait_until screen_has 1 'xecho twox'
typed_q 'echo x$(qp two)x' 'echo two'
long="echo →$(printf 'z%.0s' {1..1100})"
type_line "$long"
wait_until screen_has 1 "→$(printf 'z%.0s' {1..1100})"
expected+=("$long")
type_line 'echo last'
wait_until screen_has 1 last
expected+=('echo last')
expect_history 'recording'

# bash: the user's own PROMPT_COMMAND, here an array, still runs and sees $? and $_ as the
# command left them.
if [[ $shell_name == bash ]]; then
  type_line "PROMPT_COMMAND=('echo \"hook \$? \$_\"'); source $prefix/share/q/q.bash"
  type_line 'false last-word'
  wait_until screen_has 1 'hook 1 last-word'
  expected+=("PROMPT_COMMAND=('echo \"hook \$? \$_\"'); source $prefix/share/q/q.bash"
    'false last-word')
  expect_history 'PROMPT_COMMAND'
fi

# From here on, q and qq run the chosen command in the shell itself. Each case: the lines typed
# first, the q line, the line typed after it and the line of output that it must show. The
# syntax differs between the shells.
if [[ $shell_name == fish ]]; then
  status='$status'
  alias_line="alias hi 'echo hi-from-alias'"
  function_line='function greet; echo hello $argv; end'
  assign_5='set name 5' assign_7='set name 7' q_assign="q 'name 5'"
else
  status='$?'
  alias_line="alias hi='echo hi-from-alias'"
  function_line='greet() { echo "hello $1"; }'
  assign_5='name=5' assign_7='name=7' q_assign='q name=5'
fi
type_line "$alias_line"
type_line hi
wait_until screen_has 1 hi-from-alias
type_line q
wait_until screen_has 2 hi-from-alias
expected+=("$alias_line" hi)
typed_q q hi
type_line "$function_line"
type_line 'greet you'
wait_until screen_has 1 'hello you'
type_line 'q greet'
wait_until screen_has 2 'hello you'
expected+=("$function_line" 'greet you')
typed_q 'q greet' 'greet you'
expect_history 'alias and function'

type_line 'cd /usr'
type_line 'cd /'
type_line 'q usr'
type_line pwd
wait_until screen_has 1 /usr
expected+=('cd /usr' 'cd /')
typed_q 'q usr' 'cd /usr'
expected+=(pwd)
# A variable set by the command stays set; name is one the wrappers use themselves.
type_line "$assign_5"
type_line "$assign_7"
type_line "$q_assign"
type_line 'echo "name is $name"'
wait_until screen_has 1 'name is 5'
expected+=("$assign_5" "$assign_7")
typed_q "$q_assign" "$assign_5"
expected+=('echo "name is $name"')
# $? after q is the command's status.
type_line "sh -c 'exit 3'"
type_line true
type_line "q 'exit 3'"
type_line "echo \"status $status\""
wait_until screen_has 1 'status 3'
expected+=("sh -c 'exit 3'" true)
typed_q "q 'exit 3'" "sh -c 'exit 3'"
expected+=("echo \"status $status\"")
# Nothing matched: the program's message, status 1, and only the typed line recorded.
type_line 'q no-such-command-here'
wait_until screen_has 1 'command not matched'
type_line "echo \"status $status\""
wait_until screen_has 1 'status 1'
expected+=('q no-such-command-here' "echo \"status $status\"")
expect_history 'cd, variable and status'

# qq: cd /usr edited into cd /var runs in the shell; the edit lines are the program's, not
# recorded. qp prints and leaves the shell where it is.
type_keys "qq 'cd /usr'"
wait_until screen_has 2 'cd /usr'
type_keys '    var'
wait_until screen_has 1 'cd /var'
type_line ''
type_line pwd
wait_until screen_has 1 /var
typed_q "qq 'cd /usr'" 'cd /var'
expected+=(pwd)
type_line 'qp usr'
wait_until screen_has 3 'cd /usr'
type_line pwd
wait_until screen_has 2 /var
typed_q 'qp usr' 'cd /usr'
expected+=(pwd)
expect_history 'qq and qp'

# The command reads the terminal as a typed one does. Keys typed before it starts may go to
# the shell (fish reads ahead), so they wait for it.
type_keys 'head -n 1'
wait_until pane_runs head
type_line from-keys-one
wait_until screen_has 2 from-keys-one
type_keys 'q head'
wait_until screen_has 1 'head -n 1'
wait_until pane_runs head
type_line from-keys-two
wait_until screen_has 2 from-keys-two
expected+=('head -n 1')
typed_q 'q head' 'head -n 1'
expect_history 'terminal input'

# Q_RUNNING holds the command and a newline, exported, while it runs, after the typed line,
# which the shell holds there from the moment it records it, so that a q in it passes over it.
# Afterwards it is as before; also after Ctrl-C stopped the command.
running_sum() { printf '%s\n%s' "$1" "$2" | cksum; }
check='sh -c '\''printf %s "$Q_RUNNING"'\'' | cksum'
type_line "$check"
wait_until screen_has 1 "$(running_sum "$check" '')"
type_line "q cksum"
wait_until screen_has 1 "$(running_sum 'q cksum' "$check"$'\n')"
expected+=("$check")
typed_q 'q cksum' "$check"
add_line 'sleep 30'
type_keys 'q sleep'
wait_until screen_has 1 'sleep 30'
typed_q 'q sleep' 'sleep 30'
tmux_ send-keys -t test C-c
wait_until at_prompt
type_line "$check"
wait_until screen_has 2 "$(running_sum "$check" '')"
expected+=("$check")
expect_history 'Q_RUNNING'

# A q inside the command passes over the command that the q around it runs.
add_line 'echo inner-ran'
add_line 'echo outer-ran && q inner-ran'
type_line 'q outer-ran'
[[ $(screen_count outer-ran) -eq 1 && $(screen_count inner-ran) -eq 1 ]] || fail "nested q"
expected+=('q outer-ran' 'echo outer-ran && q inner-ran' 'echo inner-ran')
expect_history 'nested q'

# A Q_RUNNING that does not end in a newline is not glued to the command after it: the inner q
# still passes over the command that the outer one runs.
if [[ $shell_name == fish ]]; then
  partial_on='set -gx Q_RUNNING partial-entry' partial_off='set -e Q_RUNNING'
else
  partial_on='export Q_RUNNING=partial-entry' partial_off='unset Q_RUNNING'
fi
type_line "$partial_on"
type_line 'q outer-ran'
wait_until screen_has 2 outer-ran
wait_until screen_has 2 inner-ran
type_line "$partial_off"
[[ $(screen_count outer-ran) -eq 2 && $(screen_count inner-ran) -eq 2 ]] || fail "glued Q_RUNNING"
expected+=("$partial_on")
expected+=('q outer-ran' 'echo outer-ran && q inner-ran' 'echo inner-ran')
expected+=("$partial_off")
expect_history 'partial Q_RUNNING'

# On a terminal, the program writes what q and qq show: a command's control bytes, C1 controls
# and direction controls in their visible form, then the notice, so that they cannot move the
# cursor over it or hide it; no raw byte of them reaches the terminal. Into a file, as they are.
tmux_ pipe-pane -t "$session" -o "cat >>'$work/raw'"
hidden=($'echo hid-conceal #\e[2K\rls -l\e[8m' $'echo hid-csi #\x9b2J' $'echo hid-c1 #\xc2\x9b2J'
  $'echo hid-rlo #\xe2\x80\xae-x')
hidden_shown=('echo hid-conceal #^[[2K^Mls -l^[[8m' 'echo hid-csi #\x9B2J'
  'echo hid-c1 #\xC2\x9B2J' 'echo hid-rlo #\xE2\x80\xAE-x')
for i in "${!hidden[@]}"; do
  marker=${hidden[i]#echo } marker=${marker%% *}
  for typed in "q $marker" "qq $marker"; do
    add_line "${hidden[i]}"
    if [[ $typed == q* && $typed != qq* ]]; then
      type_line "$typed"
    else
      type_keys "$typed"
      wait_until screen_has 1 "command holds control characters: ${hidden_shown[i]}"
      type_line ''
    fi
    typed_q "$typed" "${hidden[i]}"
  done
  wait_until screen_has 2 "$marker"
  [[ $(screen_count "${hidden_shown[i]}") -eq 2 ]] || fail "q and qq showed ${hidden_shown[i]}"
  [[ $(screen_count "command holds control characters: ${hidden_shown[i]}") -eq 2 ]] ||
    fail "the notice after ${hidden_shown[i]}"
done
tmux_ pipe-pane -t "$session"
for raw in $'\e[8m' $'#\x9b' $'#\xc2\x9b' $'#\xe2\x80\xae'; do
  ! LC_ALL=C grep -qF -- "$raw" "$work/raw" || fail "$(printf %q "$raw") reached the terminal"
done
# fish hands no redirection of a function's on to a command substitution: there the program's
# standard error stays on the terminal.
type_line "q hid-conceal 2>$work/shown"
if [[ $shell_name == fish ]]; then
  wait_until screen_has 3 "${hidden_shown[0]}"
  [[ ! -s $work/shown ]] || fail "q wrote '$(cat -v "$work/shown")' in fish"
else
  wait_until test -s "$work/shown"
  [[ $(cat "$work/shown") == "${hidden[0]}" ]] || fail "q showed '$(cat -v "$work/shown")'"
fi
typed_q "q hid-conceal 2>$work/shown" "${hidden[0]}"
expect_history 'control bytes'

# In bash and zsh the command has the user's positional parameters, $_, $0, options and global
# declarations, and a wrapper under set -e / ERR_EXIT does not end the shell on its own account.
if [[ $shell_name != fish ]]; then
  if [[ $shell_name == bash ]]; then
    option_on='set -f' option_off='set +f' q_option="q 'set -f'"
    option_check='[[ $- == *f* ]] && echo option-on'
    declare_line='declare D=declared' err_exit_on='set -e' err_exit_off='set +e'
    name_check='echo "funcname ${FUNCNAME[*]-none} zero ${0##*/}"'
    name_shown="funcname none zero ${shell_path##*/}"
  else
    option_on='setopt ksh_arrays' option_off='setopt no_ksh_arrays' q_option="q 'setopt ksh'"
    option_check='[[ -o ksharrays ]] && echo option-on'
    declare_line='typeset D=declared' err_exit_on='setopt err_exit' err_exit_off='unsetopt err_exit'
    name_check='echo "zero ${0##*/}"' name_shown="zero ${shell_path##*/}"
  fi
  lines=('set -- p1 p2' 'echo "args $# $1 $2"' 'q args' 'true first-arg' 'echo "under $_"'
    'true second-arg' 'q under' "$name_check" 'q zero' "$option_on" "$option_off" "$q_option"
    "$option_check" "$option_off" "$declare_line" 'unset D' "q D=" 'echo "D is $D"'
    "$err_exit_on" 'q greet' "qq greet" '' "$err_exit_off" 'echo still-here')
  for line in "${lines[@]}"; do
    if [[ $line == 'qq greet' ]]; then type_keys "$line"; else type_line "$line"; fi
  done
  wait_until screen_has 1 still-here
  for shown in 'args 2 p1 p2' 'under first-arg' 'under second-arg' "$name_shown" option-on \
    'D is declared' 'hello you'; do
    wait_until screen_has 1 "$shown"
  done
  [[ $(screen_count 'args 2 p1 p2') -eq 2 ]] || fail "positional parameters"
  [[ $(screen_count "$name_shown") -eq 2 ]] || fail "\$0 or FUNCNAME"
  [[ $(screen_count 'hello you') -eq 4 ]] || fail "q or qq under set -e"
  expected+=('set -- p1 p2' 'echo "args $# $1 $2"')
  typed_q 'q args' 'echo "args $# $1 $2"'
  expected+=('true first-arg' 'echo "under $_"' 'true second-arg')
  typed_q 'q under' 'echo "under $_"'
  expected+=("$name_check")
  typed_q 'q zero' "$name_check"
  expected+=("$option_on" "$option_off")
  typed_q "$q_option" "$option_on"
  expected+=("$option_check" "$option_off" "$declare_line" 'unset D')
  typed_q 'q D=' "$declare_line"
  expected+=('echo "D is $D"' "$err_exit_on")
  typed_q 'q greet' 'greet you'
  typed_q 'qq greet' 'greet you'
  expected+=("$err_exit_off" 'echo still-here')
  expect_history 'the user context'
fi

# In fish the command sees the $argv of the prompt, none, not q's arguments.
if [[ $shell_name == fish ]]; then
  type_line 'echo "argv count" (count $argv)'
  type_line "q 'argv count'"
  [[ $(screen_count 'argv count 0') -eq 2 ]] || fail "argv"
  expected+=('echo "argv count" (count $argv)')
  typed_q "q 'argv count'" 'echo "argv count" (count $argv)'
  expect_history 'argv'
fi

# A syntax error in the chosen command is the shell's own, and the shell goes on; a command of
# 100,000 bytes runs.
add_line 'echo syntax-check )'
type_line 'q syntax-check'
type_line 'echo alive-after-error'
wait_until screen_has 1 alive-after-error
case $shell_name in
  bash) error='syntax error' ;;
  zsh) error='parse error' ;;
  fish) error="Unexpected ')'" ;;
esac
screen | grep -qF -- "$error" || fail "no syntax error shown"
# bash: as for the line typed, not in the words of eval at a line of the shell file.
if [[ $shell_name == bash ]]; then
  screen | grep -qxF -- "bash: syntax error near unexpected token \`)'" ||
    fail "the syntax error is not shown as bash shows it for a line typed"
  ! screen | grep -qF -- 'eval: line' || fail "the syntax error names eval"
fi
typed_q 'q syntax-check' 'echo syntax-check )'
expected+=('echo alive-after-error')
long="true $(printf 'z%.0s' {1..99972}); echo long-command-ran"
((${#long} == 100000)) || fail "the long command is ${#long} bytes"
add_line "$long"
type_line 'q long-command-ran'
wait_until screen_has 1 long-command-ran
typed_q 'q long-command-ran' "$long"
expect_history 'syntax error and long command'

# A typed line that runs q runs once, the q in it passing over the line (zsh and fish have
# recorded it already), and time shows and records its line once.
add_line 'echo chosen-by-word'
type_line "echo x >>$work/once && q chosen-by-word"
wait_until screen_has 1 chosen-by-word
[[ $(wc -l <"$work/once") -eq 1 ]] || fail "the line that ran q ran more than once"
typed_q "echo x >>$work/once && q chosen-by-word" 'echo chosen-by-word'
add_line 'echo timed-run'
type_line 'time q timed-run'
wait_until screen_has 1 timed-run
[[ $(screen_count 'echo timed-run') -eq 1 ]] || fail "time q showed its command more than once"
typed_q 'time q timed-run' 'echo timed-run'
expect_history 'a typed line that runs q'

# Ctrl-C while qq edits: status 130, and the next prompt on a line of its own.
add_line 'echo never-edited'
interrupts=$(screen_count '^C')
type_keys 'qq never-edited'
wait_until screen_has 1 'echo never-edited'
tmux_ send-keys -t "$session" C-c
wait_until screen_has $((interrupts + 1)) '^C'
wait_until at_prompt
type_line "echo \"status $status\""
wait_until screen_has 1 'status 130'
expected+=('qq never-edited' "echo \"status $status\"")
expect_history 'Ctrl-C in qq'

# exit 7 run by q ends the shell with status 7.
add_line 'exit 7'
type_keys "q 'exit 7'"
wait_until test -s "$work/test.status"
[[ $(cat "$work/test.status") == 7 ]] || fail "the shell ended with $(cat "$work/test.status")"
typed_q "q 'exit 7'" 'exit 7'
expect_history 'exit'

# Each line reaches the file in one write, however long.
if command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null; then
  line="echo $(printf '→z%.0s' {1..25000})"
  bytes=$(printf '%s\n' "$line" | wc -c)
  : >"$work/one-write"
  case $shell_name in
    bash) record=(bash -c 'source "$1"; __q_send "$2"' _) ;;
    zsh) record=(zsh -fc 'source "$1"; __q_record "$2"$'\''\n'\' _) ;;
    fish)
      record=(fish --no-config -i -c 'set -e fish_private_mode fish_history; source $argv[1]; __q_record $argv[2]')
      ;;
  esac
  env -i "${environment[@]}" history="$work/one-write" Q_HISTORY="$work/one-write" \
    strace -f -e trace=write -o "$work/strace" "${record[@]}" "$prefix/share/q/q.$shell_name" \
    "$line" </dev/null
  [[ $(printf '%s\n' "$line") == "$(cat "$work/one-write")" ]] || fail "long line not recorded"
  grep -q ", $bytes) = $bytes\$" "$work/strace" || fail "the long line took more than one write"
else
  echo "note: strace cannot run here, so the one write of a long line is not checked"
fi
# A line that ends the shell is not recorded, since it would end the shell when run again.
# The shell's own history from the sessions above is not imported.
rm -rf "$work/state" "$work/home/.bash_history" "$work/data/fish/fish_history"
session=ending
start_shell
type_line 'echo before-exit'
type_keys 'exit 0'
wait_until test -s "$work/$session.status"
expected=('echo before-exit')
expect_history 'exit'

# A history file that q refuses (writable by others, or planted by another user) gains nothing,
# and the shell says so once.
refused=$work/refused-history
refusals=(writable)
if [[ $(id -u) == 0 ]] && id nobody >/dev/null 2>&1; then
  refusals+=(planted)
else
  echo "note: no other user's file can be made here, so only a file writable by others is refused"
fi
for refusal in "${refusals[@]}"; do
  printf 'echo planted\n' >"$refused"
  if [[ $refusal == writable ]]; then
    chmod 0666 "$refused"
  else
    chmod 0600 "$refused" && chown nobody "$refused"
  fi
  session=refused-$refusal
  start_shell Q_HISTORY="$refused"
  type_line 'echo refused-one'
  type_line 'echo refused-two'
  type_line 'echo refused-three'
  wait_until screen_has 1 refused-three
  [[ $(cat "$refused") == 'echo planted' ]] || fail "the refused file ($refusal) gained lines"
  notices=$(screen | grep -c -F -- "$refused" || true)
  [[ $notices -eq 1 ]] || fail "$notices notices of the refused file ($refusal), not one"
  tmux_ kill-session -t "$session"
done
rm -f "$refused"
echo "PASSED: $shell_name records the lines entered, and q runs them again in the shell"
