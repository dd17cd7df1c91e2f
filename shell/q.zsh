# q for zsh: records every command line you enter in q's history file, and makes q and qq run
# the command they choose in this shell, as if you had typed it.
# Turn it on with one line in ~/.zshrc:
#   source PREFIX/share/q/q.zsh
#
# In zsh, history is a read-only special parameter, so the file's path lives in Q_HISTORY
# (${XDG_STATE_HOME:-$HOME/.local/state}/q/history unless you set it first), and qp and qqp are
# functions that start the installed program with history=$Q_HISTORY in its environment. A line
# that begins with a space is not recorded when HIST_IGNORE_SPACE is set. A command of several
# lines is not recorded, since no one line would run it.
#
# When the file is missing, it is created (mode 0600, its folder 0700) with the entries of zsh's
# own history file, $HISTFILE, oldest first, as zsh itself reads them; q-import does the same on
# demand into an empty file.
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

if [[ -z ${Q_HISTORY-} ]]; then
  Q_HISTORY=${XDG_STATE_HOME:-$HOME/.local/state}/q/history
fi

# The programs sit in ../../bin from this file; without them, the ones on PATH.
typeset -g __q_file=${${(%):-%x}:A}
typeset -g __q_bin=${__q_file:h:h:h}/bin
if [[ ! -x $__q_bin/q && -n ${commands[q]-} ]]; then
  __q_bin=${commands[q]:h}
fi

qp() { command env "history=$Q_HISTORY" "$__q_bin/qp" "$@" }
qqp() { command env "history=$Q_HISTORY" "$__q_bin/qqp" "$@" }

# The commands that q and qq run, innermost last: what Q_RUNNING was before each (u for unset,
# x or s and the value when it was exported or only set) and what it was set to.
typeset -ga __q_saved __q_set

# Runs the program in print mode for the arguments after the caller's positional parameters;
# sets __q_command and __q_underscore and marks the command as running.
__q_choose() {
  emulate -L zsh
  local name=$2 command saved=u
  typeset -g __q_underscore=$3
  shift $(( 5 + $5 ))
  command=$(command env "Q_RUNNING=${Q_RUNNING-}" "history=$Q_HISTORY" "$__q_bin/${name}p" "$@") ||
    return
  # qq has shown the command for editing already.
  [[ $name == q ]] && print -r -- $command >&2
  if (( ${+Q_RUNNING} )); then
    saved=s$Q_RUNNING
    [[ ${(t)Q_RUNNING} == *export* ]] && saved=x$Q_RUNNING
  fi
  __q_saved+=($saved)
  export Q_RUNNING=${Q_RUNNING-}$command$'\n'
  __q_set+=($Q_RUNNING)
  typeset -g __q_command=$command
}

# Marks the innermost command as done; hands status $1 back.
__q_finish() {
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
  shift -p __q_saved __q_set
}

alias q="builtin source ${(q)__q_file} --q-run-here q \"\$_\" \"\$0\" \$# \"\$@\""
alias qq="builtin source ${(q)__q_file} --q-run-here qq \"\$_\" \"\$0\" \$# \"\$@\""

# A command that Ctrl-C stopped never came back to its q: mark it done at the next prompt.
__q_prompt() {
  while (( $#__q_set )); do __q_done; done
}

# zshaddhistory hook: $1 is the line as entered, with its newline, before it runs. It always
# returns 0, which leaves zsh's own history as it would be without it.
__q_record() {
  local ignore_space=0
  [[ -o histignorespace ]] && ignore_space=1
  emulate -L zsh
  local line=${1%$'\n'}
  [[ -n $Q_HISTORY && $line == *[^[:blank:]]* && $line != *$'\n'* ]] || return 0
  (( ignore_space )) && [[ $line == ' '* ]] && return 0
  # One write per line, so that it cannot interleave with another shell's; print -r writes
  # the bytes as typed, not zsh's metafied form. Lengths count bytes here. >> opens the file
  # with O_APPEND, so each write lands whole at its end.
  setopt no_multibyte
  if (( ${#line} < 1024 )); then
    print -r -- "$line" >>$Q_HISTORY
  else
    # Builtins write through a buffer that may be as small as 1024 bytes. dd collects its input
    # into one output block of obs bytes and writes that at once; only its record counts are
    # left out of sight.
    local error
    error=$(command dd obs=$(( ${#line} + 1 )) 2>&1 >>$Q_HISTORY <<<"$line") ||
      print -r -- "$error" >&2
  fi
  return 0
}

autoload -Uz add-zsh-hook
add-zsh-hook zshaddhistory __q_record
add-zsh-hook precmd __q_prompt

# Prints the entries of zsh's history file $1 that one line can hold, oldest first, byte for
# byte: zsh's own reader undoes the file's metafied bytes, escaped newlines and timestamps.
# Entries of blanks alone are left out.
__q_zsh_entries() {
  [[ -n $1 && -f $1 && -r $1 ]] || return 0
  LC_ALL=C command zsh -fc '
    HISTSIZE=99999999
    fc -R -- "$1" && (( HISTCMD )) || exit 0
    setopt extended_glob no_multibyte
    local -a entries
    entries=("${(@Oa)history}" "$history[$HISTCMD]")
    entries=("${(@)entries:#*$'\''\n'\''*}")
    entries=("${(@)entries:#[[:blank:]]#}")
    (( $#entries == 0 )) || print -rl -- "${(@)entries}"' q-import "$1"
}

# Fills q's history file $1 with the entries of zsh's history file $2 when it is missing, or,
# for $3 = on-demand, empty. The entries go to a file beside it that is linked into place only
# if the path is still free, so that a shell starting at the same moment sees them whole or not
# at all and imports nothing twice. Status 2 when the file is not missing or empty.
__q_import() {
  emulate -L zsh
  local file=$1 from=$2 temp=${1:h}/.q-import.$$ count
  [[ -e $file && ($3 != on-demand || -s $file || ! -f $file) ]] && return 2
  (umask 077 && command mkdir -p -- ${file:h}) || return 1
  (umask 077 && __q_zsh_entries $from >$temp) 2>/dev/null || : >$temp
  count=$(command wc -l <$temp)
  if command ln -- $temp $file 2>/dev/null; then
    :
  elif [[ $3 == on-demand && -f $file && ! -s $file ]]; then
    # Appended in one write, so that a line recorded meanwhile stays whole.
    [[ ! -s $temp ]] || command dd if=$temp obs=$(command wc -c <$temp) 2>/dev/null >>$file
  elif [[ ! -e $file ]]; then
    count=0 # No hard links in this file system: the file starts empty.
    (umask 077 && : >>$file)
  else
    count=0
  fi
  command rm -f -- $temp
  if [[ $3 == on-demand ]] || { [[ -o interactive ]] && (( count > 0 )) }; then
    print -r -- "q: $(( count )) commands imported from ${from:-no history file}" >&2
  fi
}

# Imports zsh's history into q's history file when that is missing or empty.
q-import() {
  __q_import "$Q_HISTORY" "${HISTFILE-}" on-demand && return
  (( $? == 2 )) && print -r -- "q-import: $Q_HISTORY is not empty, nothing imported" >&2
  return 1
}

if [[ ! -e $Q_HISTORY ]]; then __q_import "$Q_HISTORY" "${HISTFILE-}" at-start; fi
