#!/usr/bin/env bash
# q's history file gets the lines that the shell keeps in its own history file, and nothing for a
# line it keeps out: not the line, nor what a q, qp or a run of the program in it would append.
# For each row of settings a new SHELL_NAME (zsh or fish) in tmux takes the typed lines; q's file
# must then hold the lines expected, and zsh's own file, written as each line is kept
# (INC_APPEND_HISTORY), the same less what q appended. The rows run again under the options
# users set after the source line.
# Usage: shell_verdict_test.sh SHELL_NAME CMAKE BUILD_DIR
set -euo pipefail
shell_name=$1 cmake=$2 build_dir=$3
source "$(dirname "${BASH_SOURCE[0]}")/shell_support.sh"

zsh_history=$work/zsh-history
hook_log=$work/hook-log
# Rows: "row NAME", then "before LINE" and "after LINE" (start-up lines around the source line),
# "start OPTION" (for the shell), "seed LINE" (put in q's file before the lines are typed),
# "plain" (the row runs without the options only), "type LINE", "shows N TEXT" (wait until N lines of the screen are TEXT), "logged N" (the hook
# that logs has seen N lines), and the lines q's file then holds: "keep LINE" (the shell's own
# file holds it too) and "append LINE" (a line that q appended). The lines with a leading space
# hold two spaces after their word.
# A leading space keeps a line out in both shells (zsh starts with HIST_IGNORE_SPACE here).
rows='row leading space
type echo marker one
type  echo hidden
type  q marker
shows 2 marker one
type  qp marker
type echo after
keep echo marker one
keep echo after'
case $shell_name in
  zsh)
    common_before="HISTFILE=$zsh_history SAVEHIST=1000 HISTSIZE=1000; setopt inc_append_history"
    options_after='setopt ksh_arrays no_unset sh_word_split no_clobber no_aliases'
    rows+=$'\n'$(
      cat <<'EOF'
row an alias that begins with a space, under HIST_IGNORE_SPACE (not under NO_ALIASES)
plain
before setopt hist_ignore_space; alias hide=' echo'
type echo marker one
type hide hidden-by-alias
type hide marker; q marker
shows 2 marker one
keep echo marker one
row a zshaddhistory_functions hook that says 1, set before the source line
before keep_out() { [[ $1 != *hidden* ]] }; zshaddhistory_functions+=(keep_out)
hidden lines
row a zshaddhistory function that says 2, set after the source line
after zshaddhistory() { [[ $1 == *hidden* ]] && return 2; return 0 }
hidden lines
row a function and a hook added by add-zsh-hook, both run, the first that says not 0 decides
before zshaddhistory() { print -r -- "${1%$'\n'}" >>$HOOK_LOG; return 0 }
after autoload -Uz add-zsh-hook; keep_out() { [[ $1 != *hidden* ]] }; add-zsh-hook zshaddhistory keep_out
type echo marker one
type echo hidden one
type q marker; : hidden
shows 2 marker one
type echo after
logged 4
keep echo marker one
keep echo after
row HISTORY_IGNORE
before HISTORY_IGNORE='(*hidden*|echo ignored)'
type echo marker one
type echo ignored
type q marker; : hidden
shows 2 marker one
type echo after
keep echo marker one
keep echo after
row HIST_IGNORE_DUPS, blanks taken as one
before setopt hist_ignore_dups
type echo marker one
type echo marker one
type echo  marker   one
type qp marker
type qp marker
type echo two
type echo marker one
keep echo marker one
keep qp marker
append echo marker one
keep echo two
keep echo marker one
row HIST_IGNORE_ALL_DUPS, which keeps the newest
before setopt hist_ignore_all_dups
type echo marker one
type echo two
type echo marker one
type echo marker one
keep echo marker one
keep echo two
keep echo marker one
row HIST_NO_STORE
before setopt hist_no_store
type echo marker one
type history >/dev/null
type builtin history >/dev/null
type fc -l >/dev/null
type history >/dev/null; q marker
shows 2 marker one
type fc -ln >/dev/null; qp marker
type echo after
keep echo marker one
keep echo after
row HIST_NO_FUNCTIONS
before setopt hist_no_functions
type echo marker one
type f() { echo f-ran; }
type function g { echo g-ran; }
type f; g
type h() { :; }; q marker
shows 2 marker one
type echo after
keep echo marker one
keep f; g
keep echo after
EOF
    )
    ;;
  fish)
    common_before=
    options_after='fish_vi_key_bindings; function fish_mode_prompt; end'
    rows+=$'\n'$(
      cat <<'EOF'
row private mode set and unset
type echo marker one
type set -g fish_private_mode 1
type echo hidden
type q marker
shows 2 marker one
type qp marker
type set -e fish_private_mode
type echo after
keep echo marker one
keep set -g fish_private_mode 1
keep echo after
row fish --private
start --private
seed echo marker one
type echo hidden
type q marker
shows 1 marker one
type qp marker
keep echo marker one
row an empty session, kept in memory only
before set -g fish_history ''
seed echo marker one
type echo hidden
type q marker
shows 1 marker one
keep echo marker one
row a session of its own name, kept in its own file
before set -g fish_history work
type echo marker one
type q marker
shows 2 marker one
type echo after
keep echo marker one
keep q marker
append echo marker one
keep echo after
EOF
    )
    # fish_should_add_to_history decides from fish 4.0 on; before, fish never calls it.
    if [[ ! $("$shell_path" --version) =~ version\ [0-3]\. ]]; then
      rows+=$'\n'$(
        cat <<'EOF'
row fish_should_add_to_history, which decides the leading space too
after function fish_should_add_to_history; not string match -q -- '*hidden*' $argv[1]; end
type echo marker one
type echo hidden
type q marker; true hidden
shows 2 marker one
type  echo spaced
type echo after
keep echo marker one
keep  echo spaced
keep echo after
EOF
      )
    else
      echo "note: fish $("$shell_path" --version | sed 's/.* //') has no fish_should_add_to_history"
    fi
    ;;
  *) skip "the verdict test is for zsh and fish" ;;
esac

# "hidden lines" in a row: a line with hidden in it, one that runs q and one qp.
hidden_lines='type echo marker one
type echo hidden one
type q marker; : hidden
shows 2 marker one
type qp marker; : hidden
type echo after
keep echo marker one
keep echo after'
rows=${rows//hidden lines/$hidden_lines}

# Whether q's file holds the lines of the array expected.
holds_expected() { cmp -s "$history_file" <(printf '%s' "${expected[@]/%/$'\n'}"); }

# run_row OPTIONS: types the lines of the row in the array row into a new shell, with the line
# OPTIONS after the source line, and checks both files.
run_row() {
  local before=$common_before after=$1 entry word rest start=() seeds=() shows=()
  local logged=
  expected=() kept=()
  rm -rf "$work/state" "$zsh_history" "$hook_log" "$work/data/fish"
  mkdir -p "$work/data/fish/generated_completions"
  # There for the hook that logs, which NO_CLOBBER would not let create it.
  : >"$hook_log"
  [[ -z $1 || ${row[0]} != plain ]] || return 0
  for entry in "${row[@]}"; do
    word=${entry%% *} rest=${entry#* }
    case $word in
      before) before+=${before:+$'\n'}$rest ;;
      after) after=$rest${after:+$'\n'}$after ;;
      start) start+=("$rest") ;;
      seed) seeds+=("$rest") ;;
      keep) expected+=("$rest") && kept+=("$rest") ;;
      append) expected+=("$rest") ;;
    esac
  done
  write_startup "$before" "$after"
  session=row-$((++row_number))
  shell_options=("${start[@]}")
  start_shell HOOK_LOG="$hook_log"
  wait_until test -f "$history_file"
  if ((${#seeds[@]})); then printf '%s\n' "${seeds[@]}" >"$history_file"; fi
  for entry in "${row[@]}"; do
    word=${entry%% *} rest=${entry#* }
    case $word in
      type) type_line "$rest" ;;
      shows) wait_until screen_has "${rest%% *}" "${rest#* }" ;;
      logged) logged=$rest ;;
    esac
  done
  type_line 'echo row-end'
  wait_until screen_has 1 row-end
  [[ $shell_name == fish ]] || kept+=('echo row-end')
  expected+=('echo row-end')
  # fish keeps nothing here in private mode or without a session, and q nothing either.
  if [[ $shell_name == fish ]] && [[ ${start[*]} == --private || $before == *"fish_history ''"* ]]; then
    unset 'expected[-1]'
  fi
  local deadline=$((SECONDS + 20))
  until holds_expected; do
    ((SECONDS < deadline)) || {
      diff <(printf '%s\n' "${expected[@]}") "$history_file" >&2 || true
      fail "q's history file differs in row '$name' (options: ${1:-none})"
    }
    sleep 0.05
  done
  if [[ $shell_name == zsh ]]; then
    diff <(printf '%s\n' "${kept[@]}") "$zsh_history" >&2 ||
      fail "zsh's own history differs from the row's lines kept in row '$name'"
  fi
  if [[ -n $logged ]]; then
    [[ $(wc -l <"$hook_log") -eq $((logged + 1)) ]] || fail "the other hook missed lines in '$name'"
  fi
  tmux_ kill-session -t "$session"
}

row_number=0
rows_run=0
for options in '' "$options_after"; do
  row=() name=
  while IFS= read -r entry; do
    if [[ $entry == 'row '* ]]; then
      if ((${#row[@]})); then run_row "$options" && rows_run=$((rows_run + 1)); fi
      row=() name=${entry#row }
    else
      row+=("$entry")
    fi
  done <<<"$rows"
  run_row "$options" && rows_run=$((rows_run + 1))
done
echo "PASSED: $shell_name's file follows the shell's verdict in $rows_run rows"
