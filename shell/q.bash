# q for bash: records every command line you enter in q's history file, and makes q and qq run
# the command they choose in this shell, as if you had typed it.
# Turn it on with one line at the end of ~/.bashrc:
#   source PREFIX/share/q/q.bash
#
# The file is $history when you have set it, else ${XDG_STATE_HOME:-$HOME/.local/state}/q/history.
# Lines come from bash's own history list as it stands at each prompt, so what bash leaves out of
# that list (HISTCONTROL, HISTIGNORE, set +o history) is left out here too. A multi-line command
# that bash keeps with its newlines (here-documents, quoted newlines, lithist) is not recorded,
# since no one line would run it.
#
# q and qq are aliases that source this file again with the words below, so that the chosen
# command runs outside any function: declare, positional parameters and FUNCNAME are then the
# user's own. The words are a mark, the program's name, the $_ and the positional parameters of
# the caller, then the arguments typed after q.
if [[ ${1-} == --q-run-here ]]; then
  if __q_choose "$@"; then
    set -- "${@:5:$4}"
    : "$__q_underscore"
    eval "$__q_command"
    __q_finish "$?"
  else
    return
  fi
  return
fi

if [[ -z ${history-} ]]; then
  history=${XDG_STATE_HOME:-$HOME/.local/state}/q/history
fi
export history
if [[ ! -e $history ]]; then
  (umask 077 && mkdir -p -- "${history%/*}" && : >>"$history")
fi

# The programs sit in ../../bin from this file; without them, the ones on PATH.
__q_file=${BASH_SOURCE[0]}
[[ $__q_file == /* ]] || __q_file=$PWD/$__q_file
__q_bin=${__q_file%/*}/../../bin
if [[ ! -x $__q_bin/qp ]] && __q_path=$(type -P qp); then
  __q_bin=${__q_path%/*}
fi

# The commands that q and qq run, innermost last: what Q_RUNNING was before each (u for unset,
# x or s and the value when it was exported or only set) and what it was set to.
declare -ga __q_saved __q_set

# Runs the program in print mode for the arguments after the caller's positional parameters;
# sets __q_command and __q_underscore and marks the command as running.
__q_choose() {
  local name=$2 command
  __q_underscore=$3
  shift $((4 + $4))
  command=$(Q_RUNNING=${Q_RUNNING-} "$__q_bin/${name}p" "$@") || return
  # qq has shown the command for editing already.
  if [[ $name == q ]]; then builtin printf '%s\n' "$command" >&2; fi
  local saved=u
  if [[ -n ${Q_RUNNING+set} ]]; then
    saved=x$Q_RUNNING
    if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] >= 404)) && [[ ${Q_RUNNING@a} != *x* ]]; then
      saved=s$Q_RUNNING
    fi
  fi
  __q_saved+=("$saved")
  export Q_RUNNING="${Q_RUNNING-}$command"$'\n'
  __q_set+=("$Q_RUNNING")
  __q_command=$command
}

# Marks the innermost command as done; hands status $1 back.
__q_finish() {
  __q_done
  return "$1"
}

# Puts Q_RUNNING back as it was before the innermost command, unless the command changed it.
__q_done() {
  local top=$((${#__q_set[@]} - 1))
  ((top >= 0)) || return 0
  if [[ -n ${Q_RUNNING+set} && $Q_RUNNING == "${__q_set[top]}" ]]; then
    case ${__q_saved[top]} in
      u) unset Q_RUNNING ;;
      x*) export Q_RUNNING=${__q_saved[top]#x} ;;
      *) Q_RUNNING=${__q_saved[top]#s} && export -n Q_RUNNING ;;
    esac
  fi
  unset '__q_saved[top]' '__q_set[top]'
}

alias q="builtin source $(builtin printf %q "$__q_file") --q-run-here q \"\$_\" \$# \"\$@\""
alias qq="builtin source $(builtin printf %q "$__q_file") --q-run-here qq \"\$_\" \$# \"\$@\""

# Runs first at each prompt. "$_" is handed in and $? handed back, so that both reach the
# user's own prompt commands unchanged.
__q_record() {
  local status=$? entry
  # A command that Ctrl-C stopped never came back to its q: mark it done here.
  while ((${#__q_set[@]})); do __q_done; done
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
# >> opens the file with O_APPEND, so each write lands whole at its end.
__q_append() {
  local LC_ALL=C error
  if ((${#1} < 1024)); then
    builtin printf '%s\n' "$1" >>"$2"
  # Builtins write through a buffer of 1024 bytes. dd collects its input into one output block
  # of obs bytes and writes that at once; only its record counts are left out of sight.
  elif ! error=$(command dd obs=$((${#1} + 1)) 2>&1 >>"$2" <<<"$1"); then
    builtin printf '%s\n' "$error" >&2
  fi
}

if [[ ${PROMPT_COMMAND[*]-} != *__q_record* ]]; then
  if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] >= 501)) && [[ ${PROMPT_COMMAND@a} == *a* ]]; then
    PROMPT_COMMAND=('__q_record "$_"' "${PROMPT_COMMAND[@]}")
  else
    PROMPT_COMMAND='__q_record "$_"'${PROMPT_COMMAND:+$'\n'$PROMPT_COMMAND}
  fi
fi
