# q for bash 4.4 or later: records every command line you enter in q's history file, and makes
# q and qq run the command they choose in this shell, as if you had typed it.
# Turn it on with one line at the end of ~/.bashrc:
#   source PREFIX/share/q/q.bash
#
# The file is $history when you have set it, else $Q_HISTORY, else
# ${XDG_STATE_HOME:-$HOME/.local/state}/q/history; Q_HISTORY is exported with it, so that the
# program finds the file wherever it is started. Each line comes from bash's own history list,
# before it runs, so what bash leaves out of that list (HISTCONTROL, HISTIGNORE, HISTSIZE=0,
# set +o history) is left out here too, and the runs of q in such a line append nothing.
# q-history records them, one started at the first line recorded for the whole session: it keeps
# the file under q's trust rule and leaves out the lines that no one line would run again.
#
# When the file is missing, q-history creates it at the first prompt with the entries of bash's
# own history file, $HISTFILE; q-import does the same on demand into an empty file.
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
__q_bin=${__q_file%/*}
case $__q_bin in
  */share/q) __q_bin=${__q_bin%/share/q}/bin ;;
  *) __q_bin+=/../../bin ;;
esac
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
  __q_parses "$command" || return 2
  __q_push "$command"
  __q_command=$command
}

# Whether command $1 parses; when it does not, says why as bash does for a line typed, where
# eval would name itself and a line of this file. It is parsed as the body of a function, never
# run; an empty line after it ends a last line that ends in a backslash.
__q_parses() {
  local body=$'\n'$1$'\n\n}' message
  if eval "__q_parsed() {$body" 2>/dev/null; then
    unset -f __q_parsed
    return 0
  fi
  message=$(eval "__q_parsed() {$body" 2>&1)
  local line rest
  while IFS= read -r line; do
    rest=${line#*: eval: line }
    if [[ $rest != "$line" && $rest == [0-9]*': '* ]]; then
      line="${line%%: eval: line *}: ${rest#*: }"
    fi
    builtin printf '%s\n' "$line" >&2
  done <<<"$message"
  return 1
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

# Recording. bash adds a typed line to its history list as it reads it; the DEBUG trap then runs
# before the line's first command, and there the line goes to q's file when bash kept it: before
# it runs, so that a q in it appends after it. Whether bash kept it shows in the number of the
# next entry, which grows once bash adds a line, from what it was after the last prompt command
# (__q_arm, kept last, since `history -n` or `history -c; history -r` there change it too).
# Under erasedups it grows less, or shrinks, when bash drops older copies of the line, and only
# bash's own note of whether it added the line tells, which `history -p` reads by deleting that
# line: so it is asked in the subshell that reads the entry, where nothing is lost.
#
# The command number of the line read at the prompt: it moves once for each, never for the
# prompt's own commands nor for an empty Enter. And the number of the newest entry, in the same
# form wherever it is expanded (but 1 for an empty list too).
__q_number='\#' __q_entry='\!'
__q_seen=${__q_number@P}

# Runs before each command while the DEBUG trap is q's; once for each line read, __q_line. The
# call hands "$_" on, which is then the last word of the call: as the command left it.
__q_trap='[[ ${__q_number@P} == "$__q_seen" ]] || __q_line "$_"'

# The number of the next entry: HISTCMD is it at a prompt command, and one less before a typed
# command, where it is the number of the line that runs; the two tell one from the other.
__q_next_entry() {
  local histcmd=${HISTCMD-0}
  ((histcmd == ${__q_entry@P} + 1)) || ((histcmd += 1))
  __q_next=$histcmd
}

# The line just read, before it runs: when bash kept it, hands it to q-history and marks it as
# running until the next prompt, so that a q in it passes over it; else marks the commands it
# runs unrecorded (exported, so that q, qq, qp and qqp in it append nothing) until the prompt.
__q_line() {
  __q_seen=${__q_number@P}
  local kept= line __q_next
  __q_next_entry
  if [[ ! -o history ]]; then
    :
  elif [[ -z ${__q_armed-} ]]; then
    # The prompt commands ran in another order this time, and only bash's own note tells.
    kept=maybe
  elif ((__q_next == __q_armed + 1)); then
    kept=yes
  elif ((__q_next <= __q_armed)) && [[ ${HISTCONTROL-} == *erasedups* ]]; then
    kept=maybe
  fi
  __q_armed=
  # The subshell that asks bash's note also reads the entry: with HISTTIMEFORMAT dropped, its
  # number, a mark and the line.
  if [[ $kept == maybe ]]; then
    line=$(unset HISTTIMEFORMAT && builtin history 1 && __q_bash_added) || kept=
  fi
  if [[ -n $kept ]] && __q_record "$kept"; then
    [[ -z ${__q_unrecorded-} ]] || unset Q_UNRECORDED __q_unrecorded
    # Up to 4 bytes a character: what fits in the environment of every program started.
    ((${#line} > 32000)) || [[ $line == *$'\n'* ]] || __q_push "$line"
  elif [[ -z ${Q_UNRECORDED-} ]]; then
    export Q_UNRECORDED=1 __q_unrecorded=1
  fi
  return 0
}

# Records the line just read, which bash kept (listed in $line already when $1 is maybe), and
# sets line to it; false when it is not listed as an entry. The recorder takes it while it is
# there; else q-history starts for it, after a subshell that reads the entry (bash before 5.3
# cannot read a history entry into a variable without one; history -p would delete it).
__q_record() {
  if [[ -z ${__q_import_stopped-} ]] && __q_recorder_start && __q_ask "$1"; then
    case $__q_status in
      n) return 1 ;;
      [01]) return 0 ;;
    esac
  fi
  if [[ $1 != maybe ]]; then
    line=$(unset HISTTIMEFORMAT && builtin history 1) || return 1
  fi
  __q_listed_line || return 1
  __q_send "$line"
}

# Takes the entry's number and mark off $line, as bash's history builtin lists it; false when
# it is not listed so. Not with =~, which would change the user's BASH_REMATCH.
__q_listed_line() {
  local number
  line=${line#"${line%%[! ]*}"}
  number=${line%%[!0-9]*}
  line=${line#"$number"}
  [[ -n $number && $line == ?' '* ]] || return 1
  line=${line#?' '}
}

# In a subshell only, since it deletes the entry: whether bash added the line last read.
__q_bash_added() {
  local before=$HISTCMD
  builtin history -p '' >/dev/null 2>&1
  ((HISTCMD < before))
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

# The recorder: one q-history for the whole session, started for the first line recorded (an
# empty Enter, or a session that records nothing, starts none), which records the lines this
# shell sends it as `q-history record` would and sends each back, so that a line costs no
# process. It is left, for the rest of the session, as soon as it is gone or answers wrong; it
# ends when the shell does. True while there is one.
__q_recorder_start() {
  # Sourced again (from a start-up file read again, say), the file keeps the one it has.
  [[ -z ${__q_recorder-} ]] || return 0
  [[ -z ${__q_recorder_tried-} ]] || return 1
  __q_recorder_tried=1
  local started
  started=$("$__q_bin/q-history" record --serve "$$" </dev/null) || return 1
  [[ $started == [1-9]*' '/*/q-recorder.* ]] || return 1
  __q_recorder=$started __q_sequence=0
}

# Sends the entry of the line just read (listed in $line when $1 is maybe) to the recorder and
# waits for the reply: sets __q_status (0 or 1 as q-history's, n for no entry, r when the shell
# is to record it itself) and line, a newline when the reply leaves the line out. False when
# the recorder is gone or answers wrong: it is left then. The descriptors are open for this
# exchange only, so that no command inherits them. A write to `in` never kills the shell, which
# holds it open for reading too; `out` is opened for reading while the shell holds it open for
# writing as well, so that the open never waits for a recorder that is gone, whose end then
# shows as the end of the file before anything is written.
__q_ask() {
  local folder=${__q_recorder#* } name reply values=()
  if [[ ! -p $folder/in || ! -p $folder/out ]] ||
    [[ -n ${HISTTIMEFORMAT-} && ${HISTTIMEFORMAT@a} == *r* ]]; then
    __q_recorder_stop
    return 1
  fi
  for name in history Q_HISTORY Q_SECRETS XDG_CONFIG_HOME HOME; do
    if [[ ${!name+${!name@a}} == *x* ]]; then values+=("${!name}"); else values+=(''); fi
  done
  # An interrupt in here leaves __q_asking set: the next prompt then leaves the recorder.
  __q_asking=$((++__q_sequence))
  # Standard error closed rather than sent to /dev/null: no file opened for the checks.
  if ! { exec {__q_keep}<>"$folder/out"; } 2>&- ||
    ! { exec {__q_from}<"$folder/out" {__q_to}<>"$folder/in"; } 2>&- ||
    ! exec {__q_keep}>&- || builtin read -t 0 -u "$__q_from"; then
    __q_recorder_stop
    return 1
  fi
  unset __q_keep
  # One redirection for the whole request: each costs bash a save and a restore of its own.
  {
    builtin printf '%s\0' "$__q_sequence" "${__q_quiet-}" "${values[@]}"
    builtin umask
    builtin printf '\0'
    if [[ $1 == maybe ]]; then
      builtin printf '%s' "$line"
    elif [[ -n ${HISTTIMEFORMAT-} ]]; then
      # Set for this call alone, and set before and after it: nothing else of bash's changes.
      HISTTIMEFORMAT= builtin history 1
    else
      builtin history 1
    fi
    builtin printf '\0'
  } >&"$__q_to"
  IFS= builtin read -r -d '' -u "$__q_from" reply || reply=
  exec {__q_to}>&- {__q_from}<&-
  unset __q_to __q_from __q_asking
  case ${reply%%$'\n'*} in
    "$__q_sequence "[01]' =') line=${reply#*$'\n'} ;;
    "$__q_sequence "[01]' -') line=$'\n' ;;
    "$__q_sequence "[nr]' -') ;;
    *)
      __q_recorder_stop
      return 1
      ;;
  esac
  __q_status=${reply#* }
  __q_status=${__q_status%% *}
  [[ $__q_status != 1 ]] || __q_quiet=1
}

# Leaves the recorder for the rest of the session: ends it when its folder shows that it did
# not end by itself (it removes the folder then), and removes the folder.
__q_recorder_stop() {
  local pid=${__q_recorder%% *} folder=${__q_recorder#* }
  [[ -z ${__q_keep-} ]] || exec {__q_keep}>&-
  [[ -z ${__q_to-} ]] || exec {__q_to}>&-
  [[ -z ${__q_from-} ]] || exec {__q_from}<&-
  unset __q_recorder __q_keep __q_to __q_from __q_asking
  # Each may fail (it ended meanwhile, say), which under set -e must not end the shell.
  if [[ -e $folder ]]; then
    builtin kill -KILL "$pid" 2>&- || :
    command rm -f -- "$folder/in" "$folder/out" 2>/dev/null || :
    command rmdir -- "$folder" 2>/dev/null || :
  fi
  return 0
}

# Runs first at each prompt. "$_" is handed in and $? handed back, so that both reach the
# user's own prompt commands unchanged.
__q_prompt() {
  local status=$?
  # A line without a command of its own (a function defined, say) gave the trap no turn.
  [[ ${__q_number@P} == "$__q_seen" ]] || __q_line
  # A command that Ctrl-C stopped never came back to its q: mark it done here.
  while ((${#__q_set[@]})); do __q_done; done
  [[ -z ${__q_unrecorded-} ]] || unset Q_UNRECORDED __q_unrecorded
  if [[ -n ${__q_asking-} ]]; then
    # The exchange was interrupted (the recorder stopped, say): the line is recorded the old way.
    __q_recorder_stop
    local line
    if line=$(unset HISTTIMEFORMAT && builtin history 1) && __q_listed_line; then
      __q_send "$line" || :
    fi
  fi
  if [[ -n ${__q_first_prompt-} ]]; then
    unset __q_first_prompt
    __q_first_import
  fi
  __q_arm
  __q_keep_arm_last
  return "$status"
}

# Runs last at each prompt: bash's history as the next line will find it, but for that line; a
# prompt command always sees HISTCMD as the number of the next entry.
__q_arm() {
  __q_armed=${HISTCMD-0}
  __q_seen=${__q_number@P}
  if [[ -n ${__q_arm_moved-} ]]; then
    __q_armed=
    unset __q_arm_moved
  fi
}

# Puts __q_arm last in PROMPT_COMMAND again when the user added commands after it (before
# bash-preexec's own last command, which it keeps last in turn). Until the next prompt, the
# line read is judged by bash's own note alone.
__q_keep_arm_last() {
  local command commands=()
  if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] >= 501)) &&
    [[ -n ${PROMPT_COMMAND+set} && ${PROMPT_COMMAND@a} == *a* ]]; then
    [[ ${PROMPT_COMMAND[-1]} == __q_arm ]] && return 0
    [[ ${PROMPT_COMMAND[-1]} == __bp_interactive_mode && ${PROMPT_COMMAND[-2]-} == __q_arm ]] &&
      return 0
    # The user made the string an array: each element runs, the first too.
    for command in "${PROMPT_COMMAND[@]}"; do
      [[ $command == __q_arm ]] || commands+=("${command//$'\n'__q_arm/}")
    done
    PROMPT_COMMAND=("${commands[@]}" __q_arm)
  else
    case ${PROMPT_COMMAND-} in
      *$'\n'__q_arm | *$'\n'__q_arm$'\n'__bp_interactive_mode) return 0 ;;
    esac
    PROMPT_COMMAND=${PROMPT_COMMAND//$'\n'__q_arm/}$'\n'__q_arm
  fi
  # This prompt's commands may still run in the old order.
  __q_arm_moved=1
}

# PROMPT_COMMAND is an array whose every element bash runs from bash 5.1; before, a string.
__q_prompt_array=0
if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] >= 501)) &&
  [[ -n ${PROMPT_COMMAND+set} && ${PROMPT_COMMAND@a} == *a* ]]; then
  __q_prompt_array=1
fi
if [[ ${PROMPT_COMMAND[*]-} != *__q_prompt* ]]; then
  if ((__q_prompt_array)); then
    PROMPT_COMMAND=('__q_prompt "$_"' "${PROMPT_COMMAND[@]}" __q_arm)
  else
    PROMPT_COMMAND='__q_prompt "$_"'${PROMPT_COMMAND:+$'\n'$PROMPT_COMMAND}$'\n'__q_arm
  fi
fi
# A DEBUG trap of the user's own, set before this, is kept: it runs after q's.
if [[ $- == *i* ]]; then
  __q_user_trap=$(trap -p DEBUG)
  if [[ $__q_user_trap != *__q_number* ]]; then
    eval "__q_user_trap=(${__q_user_trap:-})"
    trap -- "$__q_trap${__q_user_trap[2]:+$'\n'${__q_user_trap[2]}}" DEBUG
  fi
  unset __q_user_trap
  # A shell started from a line kept out keeps its own lines.
  unset Q_UNRECORDED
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

# The first start imports bash's own history, at the first prompt: by then bash has read the
# start-up files, and HISTTIMEFORMAT is the one it loads its own history with, and nothing is
# written to the terminal while they are read. A shell that is not interactive has no prompt,
# and imports here, saying nothing of its own.
__q_first_import() {
  [[ ! -e ${history:-$Q_HISTORY} ]] || return 0
  __q_import_stopped=1
  local status=0
  if [[ $- == *i* ]]; then
    __q_import --if-missing || status=$?
  else
    __q_import --if-missing 2>/dev/null || status=$?
  fi
  ((status > 128)) || unset __q_import_stopped
}
if [[ $- == *i* ]]; then
  __q_first_prompt=1
else
  __q_first_import
fi
