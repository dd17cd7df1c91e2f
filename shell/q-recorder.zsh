# q's recorder for zsh: the functions that q.zsh reads at the first line it records, so that a
# session that records none does not pay for reading them.

# The recorder: one q-history for the whole session, started at the first line recorded, which
# records the lines this shell sends it as `q-history record` would, so that a line costs no
# process. It is left for the rest of the session as soon as it is gone, answers wrong or an
# exchange with it is cut short; it ends when the shell does.
__q_recorder_start() {
  (( ! ${+__q_recorder_tried} )) || return 1
  typeset -g __q_recorder_tried
  local started
  zmodload -F zsh/system b:sysopen b:sysread 2>/dev/null || return 1
  started=$($__q_bin/q-history record --serve-lines $$ </dev/null) || return 1
  [[ $started == [1-9]*' '/*/q-recorder.* ]] || return 1
  typeset -g __q_recorder=$started
  typeset -gi __q_sequence=0
}

# Sends line $1 to the recorder (started for the first line) and waits for its reply; false
# when the shell is to record the line itself: the recorder said so, or it is gone, answered
# wrong or the wait was cut short, and then it is left. The descriptors are open for this
# exchange only, and closed on exec all the same. `out` is opened for reading while the shell
# holds it open for writing as well, so that the open never waits for a recorder that is gone,
# whose end then shows as the end of the file before anything is written; a write to `in`,
# which the shell holds open for reading too, never stops the shell.
__q_ask() {
  (( ${+__q_recorder} )) || __q_recorder_start || return 1
  local folder=${__q_recorder#* } name reply byte
  local -a values
  local -i keep=-1 from=-1 to=-1 answered=0
  [[ -p $folder/in && -p $folder/out && $1 != *$'\0'* ]] || { __q_recorder_stop; return 1 }
  for name in history Q_HISTORY Q_SECRETS XDG_CONFIG_HOME HOME; do
    if [[ ${(tP)name} == scalar*export* ]]; then values+=("${(P)name}"); else values+=(''); fi
  done
  (( ++__q_sequence ))
  {
    # Standard error closed rather than sent to /dev/null: no file opened for the checks.
    { sysopen -rw -o cloexec -u keep $folder/out && sysopen -r -o cloexec -u from $folder/out &&
        sysopen -rw -o cloexec -u to $folder/in } 2>&- || return 1
    exec {keep}>&-
    keep=-1
    # Anything there already, or the end of the file, is no reply to this line.
    sysread -t 0 -i $from byte
    (( $? == 4 )) || return 1
    {
      print -rN -- $__q_sequence "${__q_quiet+1}" "$values[@]"
      builtin umask
      print -rN -- '' "$1"
    } >&$to
    sysread -i $from reply || return 1
    case $reply in
      ("$__q_sequence "[01]$' -\n\0') answered=1 ;;
      ("$__q_sequence r -"$'\n\0') answered=2 ;;
      (*) return 1 ;;
    esac
    [[ $reply != "$__q_sequence 1"* ]] || typeset -g __q_quiet
  } always {
    (( keep < 0 )) || exec {keep}>&-
    (( from < 0 )) || exec {from}<&-
    (( to < 0 )) || exec {to}>&-
    # Cut short by Ctrl-C, the line neither runs nor stays in zsh's history, and zsh goes back
    # to the prompt without the old way.
    (( answered )) || __q_recorder_stop
  }
  (( answered == 1 ))
}

# Leaves the recorder for the rest of the session: ends it when its folder shows that it did
# not end by itself (it removes the folder then), and removes the folder.
__q_recorder_stop() {
  local pid=${__q_recorder%% *} folder=${__q_recorder#* }
  unset __q_recorder
  [[ -e $folder ]] || return 0
  kill -KILL $pid 2>&-
  command rm -f -- $folder/in $folder/out 2>/dev/null
  command rmdir -- $folder 2>/dev/null
  return 0
}
