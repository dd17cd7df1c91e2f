#!/usr/bin/env bash
# The shell file imports the shell's own history when it creates q's history file: SHELL_NAME
# makes its history itself in tmux (in each of its file formats), then new shells start with q's
# file missing, one alone and two at once; q-import; then large and odd history files, read by
# the shell file sourced in a shell that is not interactive.
# Usage: shell_import_test.sh SHELL_NAME CMAKE BUILD_DIR
set -euo pipefail
shell_name=$1 cmake=$2 build_dir=$3
source "$(dirname "${BASH_SOURCE[0]}")/shell_support.sh"

# Whether q's history file holds exactly the lines in the array expected.
history_is_expected() {
  if ((${#expected[@]})); then
    cmp -s "$history_file" <(printf '%s\n' "${expected[@]}")
  else
    [[ -f $history_file && ! -s $history_file ]]
  fi
}
expect_history() {
  history_is_expected && return
  echo "--- expected:" >&2
  printf '%s\n' "${expected[@]}" | od -c | tail -n 20 >&2
  diff <(printf "%s\n" "${expected[@]}") "$history_file" | head -n 5 >&2 || true
  fail "q's history file differs from the expected import ($1)"
}
# How many of the tmux sessions "$@" show line $1.
shown_in() {
  local line=$1 count=0 session
  shift
  for session in "$@"; do count=$((count + $(screen_count "$line"))); done
  echo "$count"
}

# A line that would end the shell when run again: never imported.
ends_the_shell='^[[:blank:]]*(exit|logout)([[:blank:]]+[0-9]+)?[[:blank:]]*$'
# The entries that fish's own reader gives for history file $1, in its order, one a line, less
# those of several lines or blanks and those that end the shell: q-history reads fish's file
# itself, and must agree.
fish_reads() {
  rm -rf "$work/reader" && mkdir -p "$work/reader/fish" "$work/reader-config"
  cp "$1" "$work/reader/fish/fish_history"
  env -i "${environment[@]}" XDG_DATA_HOME="$work/reader" XDG_CONFIG_HOME="$work/reader-config" \
    fish -c 'builtin history search --null --reverse' | while IFS= read -r -d '' entry; do
    [[ $entry == *$'\n'* || $entry != *[^[:blank:]]* ]] || [[ $entry =~ $ends_the_shell ]] ||
      printf '%s\n' "$entry"
  done
}

odd=$'echo odd \x01\xff\t\\ "quoted\''
case $shell_name in
  bash)
    variants=(plain timestamps)
    shell_history=$work/home/.bash_history
    ;;
  zsh)
    variants=(plain extended)
    shell_history=$work/home/.zsh_history
    ;;
  fish)
    variants=(fish)
    shell_history=$work/data/fish/fish_history
    ;;
esac
# The variables that make each shell keep its history in $shell_history, all of it: bash cuts
# its file to HISTFILESIZE lines when it starts, which in a real start comes after ~/.bashrc.
case $shell_name in
  bash) keep_history=(HISTFILESIZE=100000) ;;
  zsh) keep_history=(HISTFILE="$shell_history" SAVEHIST=1000 HISTSIZE=1000) ;;
  fish) keep_history=() ;;
esac

for variant in "${variants[@]}"; do
  rm -rf "$work/state" "$shell_history"
  shell_options=()
  variables=("${keep_history[@]}")
  [[ $variant == timestamps ]] && variables+=(HISTTIMEFORMAT='%F %T ')
  [[ $variant == extended ]] && shell_options=(-o extendedhistory)

  # The shell's own history, made by the shell: with no history yet, q's file starts empty.
  session=make-$variant
  start_shell "${variables[@]}"
  expected=()
  expect_history "no shell history"
  type_line 'echo plain-ascii'
  type_line 'echo "non-ascii → é"'
  type_several_lines
  type_line '#1700000000'
  case $shell_name in
    bash)
      # history -s puts its words in place of its own line.
      type_line "history -s '   '"
      type_line "history -s ${odd@Q}"
      ;;
    zsh)
      type_line "print -rs '   '"
      type_line "print -rs -- ${odd@Q}"
      type_line 'echo trailing\\'
      type_line ': colon-line'
      ;;
  esac
  type_keys exit
  wait_until test -s "$work/$session.status"
  if [[ $shell_name == fish ]]; then
    # fish sorts its file by time when it rewrites it, which it does now and then: times one
    # apart, in the file's order, keep the order whatever it does. fish has no command that
    # adds an entry: the last two go to its file as fish writes them.
    awk '/^- cmd: / { print; printf "  when: %d\n", 1700000000 + ++n }' "$shell_history" \
      >"$work/fish-history"
    printf -- '- cmd: %s\n  when: %d\n' "${odd//\\/\\\\}" 1700000100 '   ' 1700000101 \
      >>"$work/fish-history"
    mv "$work/fish-history" "$shell_history"
  fi

  # What the shell itself reads back, oldest first, without the entries of several lines and
  # of blanks: bash takes lines of # and a digit for timestamps, and joins the lines after each
  # into one entry when the file begins with one.
  case $shell_name-$variant in
    bash-plain)
      expected=('echo plain-ascii' 'echo "non-ascii → é"' 'cat <<END' several END "$odd")
      ;;
    bash-timestamps) expected=('echo plain-ascii' 'echo "non-ascii → é"' "$odd") ;;
    zsh-*)
      expected=('echo plain-ascii' 'echo "non-ascii → é"' '#1700000000' "print -rs '   '"
        "print -rs -- ${odd@Q}" "$odd" 'echo trailing\\' ': colon-line')
      ;;
    fish-*) expected=('echo plain-ascii' 'echo "non-ascii → é"' '#1700000000' "$odd") ;;
  esac
  if [[ $shell_name == fish ]]; then
    diff <(fish_reads "$shell_history") <(printf '%s\n' "${expected[@]}") >&2 ||
      fail "fish reads its history otherwise"
  fi
  [[ $variant != timestamps ]] || grep -q '^#[0-9]' "$shell_history" || fail "no timestamps"
  [[ $variant != extended ]] || grep -q '^: [0-9]' "$shell_history" || fail "no extended lines"

  # A new shell with q's file missing imports them, says so once, and q runs them.
  rm -rf "$work/state"
  session=import-$variant
  start_shell "${variables[@]}"
  expect_history "import into a missing file"
  [[ $(permissions "$history_file") == -rw------- ]] || fail "history file mode"
  [[ $(permissions "${history_file%/*}") == drwx------ ]] || fail "history folder mode"
  message="q: ${#expected[@]} commands imported from $shell_history"
  [[ $(screen_count "$message") -eq 1 ]] || fail "no line: $message"
  # A leading space keeps these lines out of both histories, and what q would append with them,
  # where the shell file tells it so.
  type_line ' q plain-ascii'
  wait_until screen_has 1 plain-ascii
  grep -q Q_UNRECORDED "$prefix/share/q/q.$shell_name" || expected+=('echo plain-ascii')
  expect_history "q plain-ascii"
  [[ $shell_name == fish ]] || type_line ' unset HISTFILE'
  type_keys ' exit'
  wait_until test -s "$work/$session.status"

  # Two shells starting at once on a missing file: one import, whole, and one message. Many
  # entries make the import take long enough for the two to overlap.
  grep -q Q_UNRECORDED "$prefix/share/q/q.$shell_name" || unset 'expected[-1]'
  for ((i = 0; i < 20000; i++)); do
    case $shell_name-$variant in
      *-plain) printf 'echo entry-%d\n' "$i" ;;
      bash-timestamps) printf '#%d\necho entry-%d\n' "$((1700000000 + i))" "$i" ;;
      zsh-extended) printf ': %d:0;echo entry-%d\n' "$((1700000000 + i))" "$i" ;;
      fish-*) printf -- '- cmd: echo entry-%d\n  when: %d\n' "$i" "$((1700000200 + i))" ;;
    esac
    expected+=("echo entry-$i")
  done >>"$shell_history"
  rm -rf "$work/state"
  sessions=(first-$variant second-$variant)
  for session in "${sessions[@]}"; do launch_shell "${variables[@]}"; done
  for session in "${sessions[@]}"; do wait_until screen_shows_something; done
  if [[ $shell_name == bash ]]; then
    for session in "${sessions[@]}"; do type_keys " source $work/rc"; done
  fi
  for session in "${sessions[@]}"; do wait_until at_prompt; done
  expect_history "two shells at once"
  message="q: ${#expected[@]} commands imported from $shell_history"
  [[ $(shown_in "$message" "${sessions[@]}") -eq 1 ]] || fail "not one line: $message"
  [[ -z $(find "${history_file%/*}" -name '.q-import*') ]] || fail "a temporary file was left"

  # q-import into a file that is not empty changes nothing; into an empty one it imports.
  session=${sessions[0]}
  type_line ' q-import'
  wait_until screen_has 1 "$history_file: not empty, nothing imported"
  expect_history "q-import into a file that is not empty"
  : >"$history_file"
  type_line ' q-import'
  wait_until test "$(shown_in "$message" "${sessions[@]}")" -eq 2
  expect_history "q-import into an empty file"
  for session in "${sessions[@]}"; do
    [[ $shell_name == fish ]] || type_line ' unset HISTFILE'
    type_keys ' exit'
    wait_until test -s "$work/$session.status"
  done
done

# Ctrl-C while the first start imports (held on a FIFO in place of the shell's history file)
# leaves no temporary file and no q history file, nor does the line typed next make one; the
# next start imports.
held=$work/held-history
case $shell_name in
  bash | zsh) write_startup "HISTFILE=$held" ;;
  fish) held=$work/data/fish/held_history && write_startup 'set -g fish_history held' ;;
esac
rm -rf "$work/state" "$held"
mkfifo "$held"
session=held
temporary_files() { find "$work/state" -name '.q-import*' 2>/dev/null; }
import_is_held() { [[ -n $(temporary_files) ]]; }
launch_shell
if [[ $shell_name == bash ]]; then
  wait_until screen_shows_something
  type_keys " source $work/rc"
fi
wait_until import_is_held
tmux_ send-keys -t "$session" C-c
# The import ends on the signal and takes its temporary file with it. Only then is the FIFO let
# go: let go before the signal arrives, the import would read it empty and finish.
import_is_over() { [[ -z $(temporary_files) ]]; }
wait_until import_is_over
# Whatever reads the FIFO next, the shell itself, reads it empty; then it is a file again.
(while :; do : >"$held"; done) 2>/dev/null &
releaser=$!
wait_until at_prompt
kill "$releaser" && wait "$releaser" 2>/dev/null || true
rm -f "$held"
type_line 'echo after-the-stop'
wait_until screen_has 1 after-the-stop
[[ -z $(temporary_files) ]] || fail "Ctrl-C left the temporary file"
[[ ! -e $history_file ]] || fail "the history file was made after Ctrl-C stopped the import"
tmux_ kill-session -t "$session"
# A file of its own, which the shell that was stopped cannot be writing as it ends.
case $shell_name in
  bash | zsh) held=$work/next-history && write_startup "HISTFILE=$held" ;;
  fish) held=$work/data/fish/next_history && write_startup 'set -g fish_history next' ;;
esac
if [[ $shell_name == fish ]]; then
  printf -- '- cmd: echo held-%d\n  when: %d\n' 1 1700000001 2 1700000002 >"$held"
else
  printf 'echo held-%d\n' 1 2 >"$held"
fi
session=held-again
start_shell
expected=('echo held-1' 'echo held-2')
expect_history "the start after Ctrl-C stopped the import"
[[ $(screen_count "q: 2 commands imported from $held") -eq 1 ]] || fail "no second import"
tmux_ kill-session -t "$session"
write_startup

# zsh and fish import at the first prompt, after the start-up files: a line printed after the
# source line comes before the import's. A start-up file that holds standard output and error
# until the first prompt's last hook (as an instant prompt does) sees nothing of q's; zsh then
# shows the import's line below the prompt.
if [[ $shell_name != bash ]]; then
  case $shell_name in
    zsh) held=$work/first-history && printf 'echo first-%d\n' 1 2 >"$held" ;;
    fish)
      held=$work/data/fish/first_history
      printf -- '- cmd: echo first-%d\n  when: %d\n' 1 1700000001 2 1700000002 >"$held"
      ;;
  esac
  message="q: 2 commands imported from $held"
  for variant in plain held; do
    rm -rf "$work/state"
    case $shell_name-$variant in
      zsh-plain) write_startup "HISTFILE=$held" 'echo after-the-source-line' ;;
      fish-plain) write_startup 'set -g fish_history first' 'echo after-the-source-line' ;;
      zsh-held)
        write_startup "HISTFILE=$held; exec {out}>&1 {err}>&2 >$work/init-output 2>&1" \
          'release() { exec >&$out 2>&$err; precmd_functions=(${precmd_functions:#release}) }
precmd_functions+=(release)'
        ;;
      fish-held) continue ;;
    esac
    session=first-$variant
    launch_shell
    expected=('echo first-1' 'echo first-2')
    wait_until history_is_expected
    wait_until screen_has 1 "$message"
    if [[ $variant == plain ]]; then
      wait_until at_prompt
      [[ $(screen | sed 's/[[:blank:]]*$//' | grep -x -e after-the-source-line -e "$message") == \
        "after-the-source-line"$'\n'"$message" ]] || fail "the import came before the first prompt"
    else
      [[ ! -s $work/init-output ]] || fail "q wrote while the start-up files were read: $(cat "$work/init-output")"
      # The line shows below the prompt, until the next key.
      [[ $(screen | sed -e 's/[[:space:]]*$//' -e '/^$/d' | tail -n 2) == "$prompt"$'\n'"$message" ]] ||
        fail "the import's line is not below the first prompt"
    fi
    type_line 'echo after-the-import'
    expected+=('echo after-the-import')
    wait_until history_is_expected
    tmux_ kill-session -t "$session"
  done
  write_startup
fi

# bash imports at the first prompt, after the start-up file: nothing is written while it is read
# (its standard error goes to a file here), and a HISTTIMEFORMAT set after the source line is the
# one that the import follows, so an entry of several lines stays one, and is left out.
if [[ $shell_name == bash ]]; then
  held=$work/stamped-history
  printf '%s\n' '#1700000000' 'for f in a b; do' 'gzip "$f"' done '#1700000001' 'echo after-loop' \
    >"$held"
  write_startup "exec 3>&2 2>$work/rc-errors; HISTFILE=$held" "HISTTIMEFORMAT='%F %T '; exec 2>&3 3>&-"
  rm -rf "$work/state"
  session=first-prompt
  start_shell
  expected=('echo after-loop')
  expect_history "the import at the first prompt"
  wait_until screen_has 1 "q: 1 commands imported from $held"
  [[ ! -s $work/rc-errors ]] || fail "written while the start-up file was read: $(cat "$work/rc-errors")"
  tmux_ kill-session -t "$session"
  write_startup
fi

# Large and odd files, read with the shell file sourced by a shell that is not interactive, which
# must say nothing (fish, where the file does nothing then, interactive, which may say how many
# commands came): a missing history, a folder in its place, and a history of 100 MB with an
# entry of 100,000 bytes that ends in a partial line or, for zsh, a corrupt metafied byte.
import_from() {
  rm -rf "$work/state"
  local run
  case $shell_name in
    bash) run=(bash -c 'HISTFILE=$1; source "$2"; echo started' _ "$1") ;;
    zsh) run=(zsh -fc 'HISTFILE=$1; source "$2"; echo started' _ "$1") ;;
    fish)
      rm -rf "$work/odd-data" && mkdir -p "$work/odd-data/fish"
      ln -s "$1" "$work/odd-data/fish/fish_history"
      run=(env XDG_DATA_HOME="$work/odd-data" fish --no-config -i -c
        'set -e fish_private_mode; set -e fish_history; source $argv[2]; emit fish_prompt; echo started' "$1")
      ;;
  esac
  env -i "${environment[@]}" "${run[@]}" "$prefix/share/q/q.$shell_name" >"$work/out" \
    2>"$work/err" </dev/null || fail "the shell did not start with history $1"
  [[ $shell_name != fish ]] || sed -i '/^q: [0-9]* commands imported from /d' "$work/err"
  [[ $(cat "$work/out") == started && ! -s $work/err ]] || fail "output with history $1"
}
if [[ $shell_name == fish ]]; then
  # Escapes, an escaped backslash before an n, a backslash before another letter, a command used
  # again, paths, and a partial last item.
  printf -- '- cmd: %s\n  when: %d\n' 'echo one' 1 'echo \\ back \\n not-newline \x' 2 \
    'echo one' 3 'several\nlines' 4 'echo two' 5 >"$work/escapes"
  printf -- '  paths:\n    - /tmp\n- cmd: echo partial' >>"$work/escapes"
  import_from "$work/escapes"
  cmp -s "$history_file" <(fish_reads "$work/escapes") || fail "fish reads escapes otherwise"
  [[ $(wc -l <"$history_file") -eq 3 ]] || fail "not the 3 entries of the escapes"
fi
expected=()
import_from "$work/none"
expect_history "a missing history"
mkdir "$work/folder"
import_from "$work/folder"
expect_history "a folder for a history"

big=$work/big-history
long="echo $(printf 'y%.0s' {1..99995})"
awk -v long="$long" -v fish="$([[ $shell_name == fish ]] && echo 1)" \
  -v expected="$work/big-expected" 'BEGIN {
  for (size = i = 0; size < 100000000; i++) {
    line = "echo big-history-line-" i " with a few more words in it"
    if (i == 1000) line = long
    if (fish) printf "- cmd: %s\n  when: %d\n", line, 1700000000 + i
    else print line
    print line >expected
    size += length(line) + 1
  }
}' >"$big"
case $shell_name in
  # Neither interactive bash nor fish reads a partial last line.
  bash) printf 'echo partial-last' >>"$big" ;;
  zsh) printf 'echo corrupt \203' >>"$big" && printf 'echo corrupt \203\n' >>"$work/big-expected" ;;
  fish) printf -- '- cmd: echo partial-last' >>"$big" ;;
esac
import_from "$big"
cmp "$history_file" "$work/big-expected" || fail "the import of a 100 MB history"
echo "PASSED: $shell_name's own history is imported into q's new history file"
