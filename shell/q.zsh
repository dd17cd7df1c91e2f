# q for zsh 5.1 or later: records every command line you enter in q's history file, and makes q
# and qq run the command they choose in this shell, as if you had typed it.
# Turn it on with one line in ~/.zshrc:
#   source PREFIX/share/q/q.zsh
#
# In zsh, history is a read-only special parameter, so the file's path lives in Q_HISTORY
# (${XDG_STATE_HOME:-$HOME/.local/state}/q/history unless you set it first), exported, which the
# program reads when history is not in its environment. Lines are recorded by q-history before
# they run, from the zshaddhistory hook: it keeps the file under q's trust rule and leaves out
# the lines that no one line would run again. A line that begins with a space is not recorded
# when HIST_IGNORE_SPACE is set.
#
# When the file is missing, q-history creates it with the entries of zsh's own history file,
# $HISTFILE; q-import does the same on demand into an empty file.
#
# q and qq are aliases that source this file again with the words below, so that the chosen
# command runs outside any function, with the user's options: typeset, setopt and $0 are then
# the user's own. The words are a mark, the program's name, the $_, $0 and positional
# parameters of the caller, then the arguments typed after q.
if [[ ${1-} == --q-run-here ]]; then
  __q_choose "$@" || return
  0=$4
  set -- "${@:6:$5}"
  # eval puts its own argument in $_; the : in front leaves the one from before q there.
  eval ': "$__q_underscore"'$'\n'"$__q_command"
  __q_finish $?
  return
fi

if [[ $ZSH_VERSION == [0-4].* || $ZSH_VERSION == 5.0* ]]; then
  print -r -- "q: zsh $ZSH_VERSION is older than 5.1, so q.zsh sets nothing up" >&2
  return 0
fi

# The programs sit in ../../bin from this file; without them, the ones on PATH.
typeset -g __q_file=${${(%):-%x}:A}

() {
  emulate -L zsh
  export Q_HISTORY=${Q_HISTORY:-${XDG_STATE_HOME:-$HOME/.local/state}/q/history}
  typeset -g __q_bin=${__q_file:h:h:h}/bin
  if [[ ! -x $__q_bin/q-history && -n ${commands[q-history]-} ]]; then
    __q_bin=${commands[q-history]:h}
  fi
  # The commands that q and qq run, innermost last: what Q_RUNNING was before each (u for
  # unset, x or s and the value when it was exported or only set) and what it was set to.
  typeset -ga __q_saved __q_set
  typeset -ga zshaddhistory_functions precmd_functions
  (( $zshaddhistory_functions[(I)__q_record] )) || zshaddhistory_functions+=(__q_record)
  (( $precmd_functions[(I)__q_prompt] )) || precmd_functions+=(__q_prompt)
}

# Runs the program in print mode for the arguments after the caller's positional parameters;
# sets __q_command and __q_underscore and marks the command as running.
__q_choose() {
  emulate -L zsh
  setopt local_traps
  local name=$2 command
  typeset -g __q_underscore=$3
  shift $(( 5 + $5 ))
  # Ctrl-C stops the program alone, as it stops a typed command; then its status is the shell's.
  trap : INT
  # Q_ECHO: the program shows the command on standard error as it would run it.
  command=$(Q_RUNNING=${Q_RUNNING-} Q_ECHO=1 $__q_bin/${name}p "$@")
  local program_status=$?
  if (( program_status )); then
    # The program left the cursor on its edit line.
    (( program_status == 130 )) && print >&2
    return program_status
  fi
  __q_push $command
  typeset -g __q_command=$command
}

# Marks command $1 as running: adds it and a newline to Q_RUNNING, exported.
__q_push() {
  emulate -L zsh
  local saved=u before=${Q_RUNNING-}
  if (( ${+Q_RUNNING} )); then
    saved=s$Q_RUNNING
    [[ ${(t)Q_RUNNING} == *export* ]] && saved=x$Q_RUNNING
  fi
  __q_saved+=($saved)
  # A value that does not end in a newline ends with a whole command all the same.
  [[ -z $before || $before == *$'\n' ]] || before+=$'\n'
  export Q_RUNNING=$before$1$'\n'
  __q_set+=($Q_RUNNING)
}

# Marks the innermost command as done; hands status $1 back.
__q_finish() {
  emulate -L zsh
  __q_done
  return $1
}

# Puts Q_RUNNING back as it was before the innermost command, unless the command changed it.
__q_done() {
  emulate -L zsh
  (( $#__q_set )) || return 0
  if (( ${+Q_RUNNING} )) && [[ $Q_RUNNING == $__q_set[-1] ]]; then
    case $__q_saved[-1] in
      (u) unset Q_RUNNING ;;
      (x*) export Q_RUNNING=${__q_saved[-1]#x} ;;
      (*) typeset -g +x Q_RUNNING=${__q_saved[-1]#s} ;;
    esac
  fi
  __q_saved[-1]=()
  __q_set[-1]=()
}

alias q="builtin source ${(q)__q_file} --q-run-here q \"\$_\" \"\$0\" \$# \"\$@\""
alias qq="builtin source ${(q)__q_file} --q-run-here qq \"\$_\" \"\$0\" \$# \"\$@\""

# At each prompt, the typed line is done, and so is a command that Ctrl-C stopped, which never
# came back to its q.
__q_prompt() {
  emulate -L zsh
  while (( $#__q_set )); do __q_done; done
}

# zshaddhistory hook: $1 is the line as entered, with its newline, before it runs. It hands the
# line to q-history, which appends it in one write or says why not (once a session), and marks
# it as running until the next prompt, so that a q in it passes over it. It always returns 0,
# which leaves zsh's own history as it would be without it.
__q_record() {
  local ignore_space=0
  [[ -o histignorespace ]] && ignore_space=1
  emulate -L zsh
  local line=${1%$'\n'}
  (( ignore_space )) && [[ $line == ' '* ]] && return 0
  # q-history leaves out a line of several lines too; no one entry of Q_RUNNING can hold it.
  [[ $line != *$'\n'* ]] || return 0
  # An import that Ctrl-C stopped left the file missing for the next start to import.
  if (( ${+__q_import_stopped} )); then
    [[ -e $Q_HISTORY ]] || return 0
    unset __q_import_stopped
  fi
  if (( ${+__q_quiet} )); then
    $__q_bin/q-history record <<<$line 2>/dev/null
  else
    $__q_bin/q-history record <<<$line || typeset -g __q_quiet
  fi
  # Up to 4 bytes a character: what fits in the environment of every program started.
  (( $#line > 32000 )) || __q_push $line
  return 0
}

# Imports zsh's history file into q's, with the arguments "$@".
__q_import() {
  emulate -L zsh
  $__q_bin/q-history import "$@" zsh ${HISTFILE:+"$HISTFILE"}
}
q-import() {
  emulate -L zsh
  __q_import
}

# Last, since Ctrl-C ends the sourcing of the start-up file here.
() {
  emulate -L zsh
  [[ -e $Q_HISTORY ]] && return
  typeset -g __q_import_stopped
  # A shell that is not interactive says nothing of its own.
  if [[ -o interactive ]]; then
    __q_import --if-missing
  else
    __q_import --if-missing 2>/dev/null
  fi
  (( $? > 128 )) || unset __q_import_stopped
}
