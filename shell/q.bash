# q for bash: records every command line you enter in q's history file.
# Turn it on with one line at the end of ~/.bashrc:
#   source PREFIX/share/q/q.bash
#
# The file is $history when you have set it, else ${XDG_STATE_HOME:-$HOME/.local/state}/q/history.
# Lines come from bash's own history list as it stands at each prompt, so what bash leaves out of
# that list (HISTCONTROL, HISTIGNORE, set +o history) is left out here too. A multi-line command
# that bash keeps with its newlines (here-documents, quoted newlines, lithist) is not recorded,
# since no one line would run it.

if [[ -z ${history-} ]]; then
  history=${XDG_STATE_HOME:-$HOME/.local/state}/q/history
fi
export history
if [[ ! -e $history ]]; then
  (umask 077 && mkdir -p -- "${history%/*}" && : >>"$history")
fi

# Runs first at each prompt. "$_" is handed in and $? handed back, so that both reach the
# user's own prompt commands unchanged.
__q_record() {
  local status=$? entry
  # HISTCMD moves only when bash added a line: an empty Enter or an ignored line leaves it.
  if [[ -n ${__q_histcmd-} && $HISTCMD != "$__q_histcmd" && -n ${history-} ]]; then
    # bash cannot read a history entry into a variable without a subshell (history -p would
    # delete the entry), so this costs one fork, about a millisecond, per line entered. The
    # subshell drops HISTTIMEFORMAT, so the entry comes as its number, a mark and the line.
    entry=$(unset HISTTIMEFORMAT && builtin history 1)
    if [[ $entry =~ ^\ *[0-9]+.\ (.*)$ ]]; then
      entry=${BASH_REMATCH[1]}
      if [[ $entry == *[^[:blank:]]* && $entry != *$'\n'* ]]; then
        __q_append "$entry" "$history"
      fi
    fi
  fi
  __q_histcmd=$HISTCMD
  return "$status"
}

# Appends line $1 to file $2 in one write, so that it cannot interleave with another shell's.
__q_append() {
  local LC_ALL=C
  if ((${#1} < 1024)); then
    builtin printf '%s\n' "$1" >>"$2"
  else
    # Builtins write through a buffer of 1024 bytes; dd writes the whole line at once.
    command dd of="$2" oflag=append conv=notrunc bs=$((${#1} + 1)) count=1 iflag=fullblock \
      status=none <<<"$1"
  fi
}

if [[ ${PROMPT_COMMAND[*]-} != *__q_record* ]]; then
  if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] >= 501)) && [[ ${PROMPT_COMMAND@a} == *a* ]]; then
    PROMPT_COMMAND=('__q_record "$_"' "${PROMPT_COMMAND[@]}")
  else
    PROMPT_COMMAND='__q_record "$_"'${PROMPT_COMMAND:+$'\n'$PROMPT_COMMAND}
  fi
fi
