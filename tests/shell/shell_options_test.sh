#!/usr/bin/env bash
# The shell file under the options users set, before the source line and after it: for each row
# of options, a new SHELL_NAME in tmux records the typed lines, q, qq, qp and `command qp` work,
# and q shows a command's control characters in their visible form; the screen is the one the
# shell shows without the options, so the file printed nothing of its own.
# Usage: shell_options_test.sh SHELL_NAME CMAKE BUILD_DIR
set -euo pipefail
shell_name=$1 cmake=$2 build_dir=$3
source "$(dirname "${BASH_SOURCE[0]}")/shell_support.sh"

# Rows: the lines set before the source line, a tab, the lines set after it.
case $shell_name in
  bash)
    rows=($'set -u\t' $'\tset -u' $'set -o nounset\tset -o nounset'
      $'set -o posix\t' $'\tset -o posix' $'shopt -s extdebug\t' $'\tshopt -s extdebug'
      $'set -o pipefail\t' $'\tset -o pipefail'
      $'set -u; PROMPT_COMMAND=\'prompts+=1\'\tPROMPT_COMMAND+=$\'\\n\'\'prompts+=1\''
      $'set -u; PROMPT_COMMAND=(\'prompts+=1\')\tPROMPT_COMMAND+=(\'prompts+=2\')'
      $'\tset -u; unset PROMPT_COMMAND; source '"$prefix/share/q/q.bash")
    ;;
  zsh)
    rows=($'setopt ksh_arrays no_unset\t' $'\tsetopt ksh_arrays no_unset' $'setopt no_aliases\t'
      $'\tsetopt no_aliases' $'setopt sh_word_split no_clobber\t'
      $'\tsetopt sh_word_split no_clobber')
    ;;
  fish)
    # The mode prompt is left out, so that the screen is the one without vi key bindings.
    rows=($'fish_vi_key_bindings; function fish_mode_prompt; end\t'
      $'\tfish_vi_key_bindings; function fish_mode_prompt; end')
    ;;
esac

if [[ $shell_name == fish ]]; then
  qp_line='echo "["(qp second)"]"'
else
  qp_line='echo "[$(qp second)]"'
fi
hidden_line=$'echo row-hidden #\e[8m\xe2\x80\xae' hidden_shown='echo row-hidden #^[[8m\xE2\x80\xAE'
# The lines that the row types, and what the history file then holds: each typed line before the
# line that q appended for it.
run_row() {
  rm -rf "$work/state" "$work/home/.bash_history" "$work/data/fish/fish_history"
  write_startup "$1" "$2"
  session=row-$3
  start_shell
  type_line 'echo row-first'
  type_line 'echo row-second'
  type_line 'q first'
  wait_until screen_has 2 row-first
  type_line "$qp_line"
  wait_until screen_has 1 '[echo row-second]'
  type_keys 'qq second'
  wait_until screen_has 1 'echo row-second'
  type_line ''
  wait_until screen_has 2 row-second
  type_line 'command qp first'
  wait_until screen_has 2 'echo row-first'
  type_line 'echo row-done'
  wait_until screen_has 1 row-done
  # A line that another shell recorded, with bytes that a terminal acts on: shown in their
  # visible form, with the notice.
  printf '%s\n' "$hidden_line" >>"$history_file"
  type_line 'q row-hidden'
  wait_until screen_has 1 row-hidden
  wait_until screen_has 1 "command holds control characters: $hidden_shown"
}
expected_history() {
  printf '%s\n' 'echo row-first' 'echo row-second' 'q first' 'echo row-first' "$qp_line" \
    'echo row-second' 'qq second' 'echo row-second' 'command qp first' 'echo row-first' \
    'echo row-done' "$hidden_line" 'q row-hidden' "$hidden_line"
}

history_is() { cmp -s "$history_file" <(printf '%s\n' "$1"); }

run_row '' '' plain
wait_until history_is "$(expected_history)"
baseline=$(screen)
# Ends the row's shell, which then has saved its own history: the next row starts without one.
end_row() {
  type_keys ' exit'
  wait_until test -s "$work/$session.status"
}
end_row
number=0
for row in "${rows[@]}"; do
  number=$((number + 1))
  before=${row%%$'\t'*} after=${row#*$'\t'}
  run_row "$before" "$after" "$number"
  wait_until history_is "$(expected_history)"
  [[ $(screen) == "$baseline" ]] ||
    fail "the screen differs with '$before' before the source line and '$after' after it:
$(diff <(echo "$baseline") <(screen) || true)"
  end_row
done
echo "PASSED: $shell_name's file works under ${#rows[@]} rows of options"
