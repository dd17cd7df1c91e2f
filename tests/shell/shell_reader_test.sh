#!/usr/bin/env bash
# q-history import reads each shell's history file as the shell itself does: SHELL_NAME writes
# its history (with its own writer, in each of its formats), and odd files are made by hand; the
# entries that the shell reads back from each, less those of several lines and of blanks, must be
# exactly those that q-history imports, in the same order, byte for byte.
# Usage: shell_reader_test.sh SHELL_NAME Q_HISTORY_BINARY
set -euo pipefail
shell_name=$1 tool=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_support.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
command -v "$shell_name" >/dev/null ||
  skip "$shell_name is not installed, so its history reader is not checked against it"
work=$(mktemp -d "${TMPDIR:-/tmp}/reader-test.XXXXXX")
server=reader-test-$$
cleanup() {
  tmux -L "$server" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
clean=(env -i HOME="$work/home" PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C TERM=screen
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" "${sanitizer_settings[@]}")
mkdir -p "$work/home" "$work/data/fish/generated_completions" "$work/config"

# The shell's own reading of history file $1 (with the variables "${@:2}"), one entry each,
# ended by a NUL.
shell_reads() {
  local file=$1
  shift
  case $shell_name in
    bash)
      # An interactive bash loads its history file at the start; fc lists each entry after a
      # tab, each further line of an entry of several without one.
      printf ' HISTFILE=\n fc -ln 1 -1\n' |
        "${clean[@]}" "$@" HISTFILE="$file" HISTSIZE=10000000 HISTFILESIZE=10000000 HISTCONTROL=ignorespace \
          bash --norc --noprofile -i 2>/dev/null | {
        local line started=
        while IFS= read -r line; do
          if [[ $line == $'\t '* ]]; then
            [[ -z $started ]] || printf '\0'
            printf '%s' "${line#$'\t '}"
            started=1
          else
            printf '\n%s' "$line"
          fi
        done
        [[ -z $started ]] || printf '\0'
      }
      ;;
    zsh)
      "${clean[@]}" zsh -f -c 'HISTSIZE=10000000; fc -R -- "$1" || exit
        for ((i = 1; i <= HISTCMD; i++)); do (( ${+history[$i]} )) && print -rn -- "$history[$i]" && print -n "\0"; done' _ "$file"
      ;;
    fish)
      rm -rf "$work/reader" && mkdir -p "$work/reader/fish"
      cp "$file" "$work/reader/fish/fish_history"
      "${clean[@]}" XDG_DATA_HOME="$work/reader" fish -c 'builtin history search --null --reverse'
      ;;
  esac
}

# What q's history takes of the shell's entries: one a line, less those of several lines and
# of blanks.
single_lines() {
  local entry
  while IFS= read -r -d '' entry; do
    [[ $entry == *$'\n'* || $entry != *[^[:blank:]]* ]] || printf '%s\n' "$entry"
  done
}

checked=0
# Checks q-history import's reading of file $1 (a label $2) against the shell's; the words after
# are the import's options, then -- and the variables the shell reads with.
check() {
  local file=$1 label=$2 options=() variables=()
  shift 2
  while (($#)) && [[ $1 != -- ]]; do options+=("$1") && shift; done
  (($#)) && shift && variables=("$@")
  shell_reads "$file" "${variables[@]}" | single_lines >"$work/expected"
  rm -f "$work/q-history"
  "${clean[@]}" history="$work/q-history" "$tool" import ${options[@]+"${options[@]}"} \
    "$shell_name" "$file" 2>"$work/err" || fail "$label: q-history import failed: $(cat "$work/err")"
  [[ -s $work/expected ]] || fail "$label: $shell_name read no entry: the test is broken"
  if ! cmp -s "$work/expected" "$work/q-history"; then
    diff <(od -c "$work/expected") <(od -c "$work/q-history") | head -n 20 >&2 || true
    fail "$label: q-history imports otherwise than $shell_name reads"
  fi
  checked=$((checked + 1))
}

odd=$'echo odd \x01\xff\t\\ "quoted\' \x83 \xa3'
long="echo $(printf 'y%.0s' {1..20000})"
# Lines for the shell to keep in its history as its user would type them.
typed=('echo plain-ascii' 'echo "non-ascii → é"' "$odd" '   ' '#1700000000' ': colon-line'
  'echo trailing\' 'echo trailing-space\ ' 'echo back\\n\\slash' "$long" $'cat <<END\nseveral\nEND'
  'echo plain-ascii' 'echo last')

case $shell_name in
  bash)
    # bash writes its list with history -w; with HISTTIMEFORMAT set, a timestamp before each
    # entry, and then it reads the lines after each one as one entry.
    for variant in plain timestamps; do
      stamp=()
      [[ $variant == timestamps ]] && stamp=(HISTTIMEFORMAT='%F ')
      printf '%s\0' "${typed[@]}" >"$work/typed"
      # The line that writes the list is in it, and takes itself out first.
      "${clean[@]}" bash --norc --noprofile -c 'set -o history; [[ -z $3 ]] || HISTTIMEFORMAT=$3
        while IFS= read -r -d "" line; do history -s -- "$line"; done <"$1"
        history -d -1; history -w "$2"' _ "$work/typed" "$work/bash-$variant" "${stamp[@]#*=}"
      check "$work/bash-$variant" "written by bash, $variant"
      check "$work/bash-$variant" "written by bash, $variant, multi-line" --multiline-entries \
        -- "${stamp[@]}"
    done
    printf 'ls\r\n\r\n#1700000000\nmake\n#x\n\nnul\0after\n#\n\t\ncr\rinside\nhalf' >"$work/odd"
    check "$work/odd" "odd lines"
    printf '#1\nfoo\nbar\n#2\n#3\nbaz\r\n\nqux\n#4\nsingle\nhalf' >"$work/odd-stamped"
    check "$work/odd-stamped" "odd lines, multi-line" --multiline-entries -- HISTTIMEFORMAT=x
    ;;
  zsh)
    # zsh writes its list with fc -W, metafied, with continuation lines, in both formats.
    for variant in plain extended; do
      option=no_extended_history
      [[ $variant == extended ]] && option=extended_history
      printf '%s\0' "${typed[@]}" >"$work/typed"
      "${clean[@]}" zsh -f -i -c 'setopt '$option'; HISTSIZE=1000; SAVEHIST=1000
        for line in "${(@0)$(<$1)}"; do print -rs -- "$line"; done
        fc -W "$2"' _ "$work/typed" "$work/zsh-$variant"
      grep -q $'\x83' "$work/zsh-$variant" || fail "zsh wrote no metafied byte"
      check "$work/zsh-$variant" "written by zsh, $variant"
    done
    printf ': 1:0;ls\n: x\n:;y\n::;z\n\\: c\na\\\nb\n\\\n\nm \x83\xa3 \x83\xbf\ne\\   \nlast \x83' \
      >"$work/odd"
    check "$work/odd" "odd lines"
    printf 'ls\ncut-off\\\n' >"$work/cut"
    check "$work/cut" "cut off after a continuation"
    ;;
  fish)
    # fish writes its history only in an interactive session: typed in tmux, into its own file.
    mkdir -p "$work/config/fish"
    echo 'set -g fish_greeting; function fish_prompt; printf "test-prompt: "; end' \
      >"$work/config/fish/config.fish"
    tmux -L "$server" -f /dev/null new-session -d -s fish -x 200 -y 50 "${clean[@]}" fish -i
    at_prompt() { tmux -L "$server" capture-pane -p -t fish | grep -q 'test-prompt:$'; }
    for line in "${typed[@]}"; do
      # Control characters are keys to fish's line editor: those bytes come in the odd file.
      [[ $line == *[[:cntrl:]]* || $line == *[$'\x80'-$'\xff']* || ${#line} -gt 1000 ]] && continue
      deadline=$((SECONDS + 30))
      until at_prompt; do ((SECONDS < deadline)) || fail "fish shows no prompt"; sleep 0.05; done
      tmux -L "$server" send-keys -t fish -l -- "$line"
      tmux -L "$server" send-keys -t fish Enter
      sleep 0.1
    done
    tmux -L "$server" send-keys -t fish C-d
    for ((i = 0; i < 600; i++)); do
      tmux -L "$server" has-session -t fish 2>/dev/null || break
      sleep 0.05
    done
    check "$work/data/fish/fish_history" "written by fish"
    printf -- '- cmd: echo one\n  when: 1\n- cmd: echo \\\\ back \\\\n \\x \\\\\n  when: 2\n' >"$work/odd"
    printf -- '  paths:\n    - /tmp\n- cmd:nospace\n- cmd: echo one\nab\n---\n%%YAML\n' >>"$work/odd"
    printf -- '- cmd: multi\\nline\n- cmd: - cmd: doubled\n- cmd: a\xff\x83\n- cmd: half' >>"$work/odd"
    check "$work/odd" "odd items"
    ;;
esac
echo "PASSED: q-history reads $checked $shell_name histories as $shell_name does"
