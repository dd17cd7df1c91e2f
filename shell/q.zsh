# q for zsh: records every command line you enter in q's history file.
# Turn it on with one line in ~/.zshrc:
#   source PREFIX/share/q/q.zsh
#
# In zsh, history is a read-only special parameter, so the file's path lives in Q_HISTORY
# (${XDG_STATE_HOME:-$HOME/.local/state}/q/history unless you set it first), and q, qq, qp and
# qqp are functions that start the installed program with history=$Q_HISTORY in its
# environment. A line that begins with a space is not recorded when HIST_IGNORE_SPACE is set.
# A command of several lines is not recorded, since no one line would run it.

if [[ -z ${Q_HISTORY-} ]]; then
  Q_HISTORY=${XDG_STATE_HOME:-$HOME/.local/state}/q/history
fi
if [[ ! -e $Q_HISTORY ]]; then
  (umask 077 && command mkdir -p -- ${Q_HISTORY:h} && : >>$Q_HISTORY)
fi

# The programs sit in ../../bin from this file; without them, the ones on PATH.
typeset -g __q_bin=${${(%):-%x}:A:h:h:h}/bin
if [[ ! -x $__q_bin/q && -n ${commands[q]-} ]]; then
  __q_bin=${commands[q]:h}
fi

q() { command env "history=$Q_HISTORY" "$__q_bin/q" "$@" }
qq() { command env "history=$Q_HISTORY" "$__q_bin/qq" "$@" }
qp() { command env "history=$Q_HISTORY" "$__q_bin/qp" "$@" }
qqp() { command env "history=$Q_HISTORY" "$__q_bin/qqp" "$@" }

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
  # the bytes as typed, not zsh's metafied form. Lengths count bytes here.
  setopt no_multibyte
  if (( ${#line} < 1024 )); then
    print -r -- "$line" >>$Q_HISTORY
  else
    # Builtins write through a buffer that may be as small as 1024 bytes; dd writes it at once.
    command dd of=$Q_HISTORY oflag=append conv=notrunc bs=$(( ${#line} + 1 )) count=1 \
      iflag=fullblock status=none <<<"$line"
  fi
  return 0
}

autoload -Uz add-zsh-hook
add-zsh-hook zshaddhistory __q_record
