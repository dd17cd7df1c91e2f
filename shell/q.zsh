# q for zsh 5.1 or later: records every command line you enter in q's history file, and makes q
# and qq run the command they choose in this shell, as if you had typed it.
# Turn it on with one line in ~/.zshrc:
#   source PREFIX/share/q/q.zsh
#
# In zsh, history is a read-only special parameter, so the file's path lives in Q_HISTORY
# (${XDG_STATE_HOME:-$HOME/.local/state}/q/history unless you set it first), exported, which the
# program reads when history is not in its environment. Lines are recorded by q-history before
# they run, from the zshaddhistory hook, one started at the first line recorded for the whole
# session: it keeps the file under q's trust rule and leaves out the lines that no one line
# would run again. A line is recorded when zsh keeps it in its history
# file (see __q_record); for one it keeps out, q and its kin append nothing either.
#
# When the file is missing, q-history creates it at the first prompt with the entries of zsh's
# own history file, $HISTFILE; q-import does the same on demand into an empty file.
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
  # Q_UNRECORDED speaks of one typed line: one inherited came from the line that started this
  # shell, and says nothing of the lines typed here.
  [[ -o interactive ]] && unset Q_UNRECORDED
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
# came back to its q. The zshaddhistory hooks that others added since are taken under q's own,
# which calls them and hands zsh their verdict, so that q follows it. The first prompt imports.
__q_prompt() {
  emulate -L zsh
  while (( $#__q_set )); do __q_done; done
  if (( ${+__q_unrecorded} )); then
    unset __q_unrecorded Q_UNRECORDED
  fi
  if (( ${+functions[zshaddhistory]} )) || [[ $zshaddhistory_functions != __q_record ]]; then
    __q_adopt_hooks
  fi
  (( ${+__q_import_pending} )) && __q_first_import
  return 0
}

# Takes the function zshaddhistory and the other names in zshaddhistory_functions under q's
# hook, in the order zsh calls them, each once.
__q_adopt_hooks() {
  emulate -L zsh
  local hook
  if (( ${+functions[zshaddhistory]} )); then
    # An autoloaded function is loaded first: its copy would load a file of its own name.
    [[ $functions[zshaddhistory] == *'autoload -X'* ]] && autoload +X zshaddhistory
    functions[__q_hook_zshaddhistory]=$functions[zshaddhistory]
    unfunction zshaddhistory
    __q_hooks=(__q_hook_zshaddhistory ${__q_hooks:#__q_hook_zshaddhistory})
  fi
  for hook in $zshaddhistory_functions; do
    [[ $hook == __q_record ]] || (( $__q_hooks[(Ie)$hook] )) || __q_hooks+=($hook)
  done
  zshaddhistory_functions=(__q_record)
}
typeset -ga __q_hooks

# zshaddhistory hook: $1 is the line as entered, with its newline, before it runs. It calls the
# hooks taken under it, then decides as zsh does whether zsh keeps the line in its history file:
# not when a hook said 1 (left out) or 2 (kept in memory only), nor for HIST_IGNORE_SPACE,
# HIST_NO_STORE, HIST_NO_FUNCTIONS, HISTORY_IGNORE, or HIST_IGNORE_DUPS and
# HIST_IGNORE_ALL_DUPS for the entry before. A line kept goes to q-history, which appends it in
# one write or says why not (once a session), and is marked as running until the next prompt,
# so that a q in it passes over it; for a line left out, Q_UNRECORDED tells q, qq, qp and qqp to
# append nothing either. It returns the hooks' verdict, which leaves zsh's history as it would
# be without q.
__q_record() {
  local -i __q_verdict=0 __q_status
  local __q_hook __q_options=
  # The other hooks run under the user's options, as zsh runs them; an error in one ends it
  # alone, as it would there.
  for __q_hook in "${__q_hooks[@]}"; do
    (( ${+functions[$__q_hook]} )) || continue
    { "$__q_hook" "$@"; __q_status=$? } always { (( TRY_BLOCK_ERROR )) && TRY_BLOCK_ERROR=0 }
    (( __q_verdict )) || __q_verdict=__q_status
  done
  [[ -o histignorespace ]] && __q_options+=s
  [[ -o histnostore ]] && __q_options+=n
  [[ -o histnofunctions ]] && __q_options+=f
  [[ -o histignoredups || -o histignorealldups ]] && __q_options+=d
  [[ -o aliases ]] && __q_options+=a
  # HISTORY_IGNORE is a pattern under the user's options, as zsh reads it when it writes.
  [[ -n ${HISTORY_IGNORE-} && ${1%$'\n'} == ${~HISTORY_IGNORE} ]] && __q_options+=i
  emulate -L zsh -o extended_glob
  __q_decide "${1%$'\n'}" $__q_verdict "$__q_options" && __q_send "${1%$'\n'}"
  return __q_verdict
}

# Whether zsh writes line $1 to its history file, after the hooks said $2, under the letters $3:
# s, n, f, d for HIST_IGNORE_SPACE, HIST_NO_STORE, HIST_NO_FUNCTIONS and the two of dups, a for
# ALIASES, i when HISTORY_IGNORE matched. Sets Q_UNRECORDED when not; keeps __q_temporary, the
# line that zsh holds until the next one only.
__q_decide() {
  local line=$1 trimmed=${1##[ $'\t']#} entry temporary=${__q_temporary-}
  # A line without words: zsh keeps nothing, and the line held before stays.
  [[ -n ${line//[ $'\t']} ]] || return 1
  unset __q_temporary
  if (( $2 )); then
    (( $2 == 2 )) || __q_temporary=$line
    __q_left_out
    return 1
  fi
  if [[ $3 == *s* && ( $line == ' '* || ( $3 == *a* &&
        ${aliases[${trimmed%%[[:blank:]\;\|\&]*}]-} == ' '* ) ) ]] ||
      { [[ $3 == *n* ]] && __q_shows_history $trimmed } ||
      { [[ $3 == *f* ]] && __q_defines_functions $trimmed }; then
    __q_temporary=$line
    __q_left_out
    return 1
  fi
  if [[ $3 == *i* ]]; then
    __q_left_out
    return 1
  fi
  if [[ $3 == *d* ]]; then
    # zsh compares with its newest entry, which the line held for one line no longer is, with
    # the blanks of each taken as one space.
    entry=${history[$HISTCMD]-}
    [[ -n $temporary && $entry == $temporary ]] && entry=${history[$(( HISTCMD - 1 ))]-}
    if [[ ${${entry##[ $'\t']#}//[ $'\t']##/ } == ${${trimmed}//[ $'\t']##/ } ]]; then
      __q_left_out
      return 1
    fi
  fi
  return 0
}

# For a line that zsh leaves out of its history file: Q_UNRECORDED, until the next prompt, for
# q and its kin started from it.
__q_left_out() {
  (( ${+Q_UNRECORDED} )) && return
  typeset -g __q_unrecorded
  export Q_UNRECORDED=1
}

# Whether line $1, without the blanks before it, runs history, r or fc -l (HIST_NO_STORE): the
# builtins, not functions of those names.
__q_shows_history() {
  local line=$1 builtin=0
  if [[ $line == builtin[[:blank:]]* ]]; then
    line=${${line#builtin}##[ $'\t']#}
    builtin=1
  fi
  { [[ $line == history([[:blank:]\;\|\&]*|) ]] && (( builtin || ! ${+functions[history]} )) } ||
    { [[ $line == r([[:blank:]\;\|\&]*|) ]] && (( builtin || ! ${+functions[r]} )) } ||
    { [[ $line == fc[[:blank:]]##-[[:alpha:]]#l* ]] && (( builtin || ! ${+functions[fc]} )) }
}

# Whether line $1, without the blanks before it, begins with a function definition
# (HIST_NO_FUNCTIONS): function NAME, NAME... (), or an anonymous ().
__q_defines_functions() {
  [[ $1 == function[[:blank:]]* ||
    $1 == ([^[:blank:]\'\"\\\$\`\(\)\<\>\;\|\&]##[[:blank:]]#)#\([[:blank:]]#\)* ]]
}

# Hands line $1 to the recorder, else to a q-history of its own, and marks it as running.
__q_send() {
  local line=$1
  # q-history leaves out a line of several lines too; no one entry of Q_RUNNING can hold it.
  [[ $line != *$'\n'* ]] || return 0
  # An import that Ctrl-C stopped left the file missing for the next start to import.
  if (( ${+__q_import_stopped} )); then
    [[ -e $Q_HISTORY ]] || return 0
    unset __q_import_stopped
  fi
  __q_ask "$line" || __q_record_line "$line"
  # Up to 4 bytes a character: what fits in the environment of every program started.
  (( $#line > 32000 )) || __q_push "$line"
}

# Records line $1 with a q-history of its own, which appends it in one write or says why not
# (once a session).
__q_record_line() {
  local line=$1
  # The line as an argument: no fork and no temporary file, which zsh's <<< would make; a line
  # longer than an argument can be (128 KiB on Linux) goes through a pipe, with a fork. A
  # character takes at most 4 bytes, so most lines need no count of their bytes, which takes a
  # function call.
  local -i bytes=$#line
  (( bytes <= 32000 )) || () { setopt local_options no_multibyte; bytes=$#line }
  if (( bytes > 131000 )); then
    print -r -- "$line" | $__q_bin/q-history record 2>/dev/null
  elif (( ${+__q_quiet} )); then
    $__q_bin/q-history record -- "$line" 2>/dev/null
  else
    $__q_bin/q-history record -- "$line" || typeset -g __q_quiet
  fi
}

# The recorder's functions are in q-recorder.zsh beside this file, read at the first line
# recorded: read here, they would add a quarter to what reading this file costs each start of
# zsh. Read without the user's aliases, which would change their words.
__q_ask() {
  setopt local_options no_aliases
  unfunction __q_ask
  if builtin source ${__q_file:h}/q-recorder.zsh 2>/dev/null && (( ${+functions[__q_ask]} )); then
    __q_ask "$@"
    return
  fi
  # Without the file, the session records each line the old way.
  __q_ask() { return 1 }
  return 1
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

# The first start imports at the first prompt, once zsh has read its start-up files and its own
# history: nothing on the terminal while they are read. Where the terminal is held elsewhere at
# that prompt (an instant prompt holds it until the prompt shows), the line that says how many
# came shows below the prompt instead.
__q_first_import() {
  emulate -L zsh
  unset __q_import_pending
  [[ -e $Q_HISTORY ]] && return
  typeset -g __q_import_stopped
  local -i import_status
  if [[ -t 2 ]] || ! autoload -Uz add-zle-hook-widget 2>/dev/null; then
    __q_import --if-missing
    import_status=$?
  else
    typeset -g __q_import_message=$(__q_import --if-missing 2>&1 >/dev/null)
    import_status=$?
    if [[ -n $__q_import_message ]]; then
      zle -N __q_show_import
      add-zle-hook-widget line-init __q_show_import
    fi
  fi
  (( import_status > 128 )) || unset __q_import_stopped
}
__q_show_import() {
  add-zle-hook-widget -d line-init __q_show_import
  zle -M $__q_import_message
  unset __q_import_message
}

# A shell that is not interactive has no prompt: it imports now, and says nothing of its own.
if [[ -o interactive ]]; then
  [[ -e $Q_HISTORY ]] || typeset -g __q_import_pending
else
  () {
    emulate -L zsh
    [[ -e $Q_HISTORY ]] && return
    typeset -g __q_import_stopped
    __q_import --if-missing 2>/dev/null
    (( $? > 128 )) || unset __q_import_stopped
  }
fi
