# q for bash 4.4 or later: records every command line you enter in q's history file, and makes
# q and qq run the command they choose in this shell, as if you had typed it.
# Turn it on with one line at the end of ~/.bashrc:
#   source PREFIX/share/q/q.bash
#
# The file is $history when you have set it, else $Q_HISTORY, else
# ${XDG_STATE_HOME:-$HOME/.local/state}/q/history; Q_HISTORY is exported with it, so that the
# program finds the file wherever it is started. Lines come from bash's own history list as it
# stands at each prompt, so what bash leaves out of that list (HISTCONTROL, HISTIGNORE,
# set +o history) is left out here too. q-history records them: it keeps the file under q's
# trust rule and leaves out the lines that no one line would run again.
#
# When the file is missing, q-history creates it with the entries of bash's own history file,
# $HISTFILE; q-import does the same on demand into an empty file.
#
# q and qq are aliases that source this file again with the words below, so that the chosen
# command runs outside any function: declare, positional parameters and FUNCNAME are then the
# user's own. The words are a mark, the program's name, the $_ and the positional parameters of
# the caller, then the arguments typed after q.
if [[ ${1-} == --q-run-here ]]; then
  __q_choose "$@" || return
  set -- "${@:5:$4}"
  # : leaves its argument in $_, as the command before q did.
  : "$__q_underscore"
  eval "$__q_command"
  __q_finish "$?"
  return
fi

if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] < 404)); then
  builtin printf 'q: bash %s is older than 4.4, so q.bash sets nothing up\n' "$BASH_VERSION" >&2
  return 0
fi

if [[ -n ${history-} ]]; then
  export history Q_HISTORY=$history
else
  export Q_HISTORY=${Q_HISTORY:-${XDG_STATE_HOME:-${HOME-}/.local/state}/q/history}
fi

# The programs sit in ../../bin from this file; without them, the ones on PATH.
__q_file=${BASH_SOURCE[0]}
[[ $__q_file == /* ]] || __q_file=$PWD/$__q_file
__q_bin=${__q_file%/*}/../../bin
if [[ ! -x $__q_bin/q-history ]] && __q_path=$(type -P q-history); then
  __q_bin=${__q_path%/*}
fi
unset __q_path

# The commands that q and qq run, innermost last: what Q_RUNNING was before each (u for unset,
# x or s and the value when it was exported or only set) and what it was set to.
[[ -n ${__q_set[*]+set} ]] || __q_saved=() __q_set=()

# Runs the program in print mode for the arguments after the caller's positional parameters;
# sets __q_command and __q_underscore and marks the command as running.
__q_choose() {
  local name=$2 command
  __q_underscore=$3
  shift $((4 + $4))
  # Q_ECHO: the program shows the command on standard error as it would run it.
  command=$(Q_RUNNING=${Q_RUNNING-} Q_ECHO=1 "$__q_bin/${name}p" "$@") || return
  __q_push "$command"
  __q_command=$command
}

# Marks command $1 as running: adds it and a newline to Q_RUNNING, exported.
__q_push() {
  local saved=u before=${Q_RUNNING-}
  if [[ -n ${Q_RUNNING+set} ]]; then
    saved=x$Q_RUNNING
    [[ ${Q_RUNNING@a} == *x* ]] || saved=s$Q_RUNNING
  fi
  __q_saved+=("$saved")
  # A value that does not end in a newline ends with a whole command all the same.
  [[ -z $before || $before == *$'\n' ]] || before+=$'\n'
  export Q_RUNNING="$before$1"$'\n'
  __q_set+=("$Q_RUNNING")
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

builtin printf -v __q_quoted %q "$__q_file"
alias q="builtin source $__q_quoted --q-run-here q \"\$_\" \$# \"\$@\""
alias qq="builtin source $__q_quoted --q-run-here qq \"\$_\" \$# \"\$@\""
unset __q_quoted

# Runs first at each prompt. "$_" is handed in and $? handed back, so that both reach the
# user's own prompt commands unchanged.
__q_record() {
  local status=$? entry
  # A command that Ctrl-C stopped never came back to its q: mark it done here.
  while ((${#__q_set[@]})); do __q_done; done
  # HISTCMD moves only when bash added a line: an empty Enter or an ignored line leaves it.
  if [[ -n ${__q_histcmd-} && ${HISTCMD-} != "$__q_histcmd" ]]; then
    # bash cannot read a history entry into a variable without a subshell (history -p would
    # delete the entry), so this costs one fork per line entered. The subshell drops
    # HISTTIMEFORMAT, so the entry comes as its number, a mark and the line.
    entry=$(unset HISTTIMEFORMAT && builtin history 1)
    if [[ $entry =~ ^\ *[0-9]+.\ (.*)$ ]]; then __q_send "${BASH_REMATCH[1]}"; fi
  fi
  __q_histcmd=${HISTCMD-}
  return "$status"
}

# Hands line $1 to q-history, which appends it in one write or says why not: once a session.
__q_send() {
  # An import that Ctrl-C stopped left the file missing for the next start to import.
  if [[ -n ${__q_import_stopped-} ]]; then
    [[ -e ${history:-$Q_HISTORY} ]] || return 0
    unset __q_import_stopped
  fi
  if [[ -n ${__q_quiet-} ]]; then
    "$__q_bin/q-history" record <<<"$1" 2>/dev/null
  else
    "$__q_bin/q-history" record <<<"$1" || __q_quiet=1
  fi
}

if [[ ${PROMPT_COMMAND[*]-} != *__q_record* ]]; then
  if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] >= 501)) &&
    [[ -n ${PROMPT_COMMAND+set} && ${PROMPT_COMMAND@a} == *a* ]]; then
    PROMPT_COMMAND=('__q_record "$_"' "${PROMPT_COMMAND[@]}")
  else
    PROMPT_COMMAND='__q_record "$_"'${PROMPT_COMMAND:+$'\n'$PROMPT_COMMAND}
  fi
fi

# Imports bash's history file into q's, with the arguments "$@"; bash reads the lines after each
# timestamp as one entry only when HISTTIMEFORMAT is set.
__q_import() {
  local options=("$@")
  [[ -z ${HISTTIMEFORMAT+set} ]] || options+=(--multiline-entries)
  "$__q_bin/q-history" import "${options[@]}" bash ${HISTFILE:+"$HISTFILE"}
}
# An alias, since a function's name cannot hold a dash in POSIX mode.
alias q-import=__q_import

# Last, since Ctrl-C ends the sourcing of the start-up file here.
if [[ ! -e ${history:-$Q_HISTORY} ]]; then
  __q_import_stopped=1
  # A shell that is not interactive says nothing of its own.
  if [[ $- == *i* ]]; then
    __q_import --if-missing || __q_status=$?
  else
    __q_import --if-missing 2>/dev/null || __q_status=$?
  fi
  ((${__q_status-0} > 128)) || unset __q_import_stopped
  unset __q_status
fi
