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
# When the file is missing, it is created (mode 0600, its folder 0700) with the entries of bash's
# own history file, $HISTFILE, oldest first; q-import does the same on demand into an empty file.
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

if [[ -z ${history-} ]]; then
  history=${XDG_STATE_HOME:-$HOME/.local/state}/q/history
fi
export history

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

# Prints the entries of bash's history file $1 that one line can hold, oldest first, byte for
# byte. As bash reads the file: a line of # and a digit is a timestamp, never an entry, and when
# the first line is one, the lines after each timestamp make one entry (several lines: left out).
# Entries of blanks alone are left out too.
__q_bash_entries() {
  [[ -n $1 && -f $1 && -r $1 ]] || return 0
  LC_ALL=C command awk '
    function flush() {
      if (lines == 1 && entry ~ /[^ \t]/) print entry
      lines = 0
    }
    NR == 1 { stamped = ($0 ~ /^#[0-9]/) }
    /^#[0-9]/ { flush(); next }
    stamped { if (lines++ == 0) entry = $0; next }
    /[^ \t]/ { print }
    END { flush() }' "$1"
}

# Fills q's history file $1 with the entries of bash's history file $2 when it is missing, or,
# for $3 = on-demand, empty. The entries go to a file beside it that is linked into place only
# if the path is still free, so that a shell starting at the same moment sees them whole or not
# at all and imports nothing twice. Status 2 when the file is not missing or empty.
__q_import() {
  local file=$1 from=$2 temp count
  [[ -e $file && ($3 != on-demand || -s $file || ! -f $file) ]] && return 2
  (umask 077 && mkdir -p -- "${file%/*}") || return 1
  temp=${file%/*}/.q-import.$$
  (umask 077 && __q_bash_entries "$from" >"$temp") 2>/dev/null || : >"$temp"
  count=$(command wc -l <"$temp")
  if command ln -- "$temp" "$file" 2>/dev/null; then
    :
  elif [[ $3 == on-demand && -f $file && ! -s $file ]]; then
    # Appended in one write, so that a line recorded meanwhile stays whole.
    [[ ! -s $temp ]] || command dd if="$temp" obs="$(command wc -c <"$temp")" 2>/dev/null >>"$file"
  elif [[ ! -e $file ]]; then
    count=0 # No hard links in this file system: the file starts empty.
    (umask 077 && : >>"$file")
  else
    count=0
  fi
  command rm -f -- "$temp"
  if [[ $3 == on-demand || ($- == *i* && $count -gt 0) ]]; then
    builtin printf 'q: %d commands imported from %s\n' "$count" "${from:-no history file}" >&2
  fi
}

# Imports bash's history into q's history file when that is missing or empty.
q-import() {
  __q_import "$history" "${HISTFILE-}" on-demand && return
  (($? == 2)) && builtin printf 'q-import: %s is not empty, nothing imported\n' "$history" >&2
  return 1
}

if [[ ! -e $history ]]; then __q_import "$history" "${HISTFILE-}" at-start; fi
