# q for fish: records every command line you enter in q's history file.
# Turn it on with one line in ~/.config/fish/config.fish:
#   source PREFIX/share/q/q.fish
#
# In fish, history is read-only and is not passed on to programs, so the file's path lives in
# Q_HISTORY ($XDG_STATE_HOME/q/history, or ~/.local/state/q/history, unless you set it first),
# and q, qq, qp and qqp are functions that start the installed program with
# history=$Q_HISTORY in its environment. As in fish's own history, a line that begins with a
# space is not recorded, nor is anything in private mode. A command of several lines is not
# recorded, since no one line would run it.

if test -z "$Q_HISTORY"
    if test -n "$XDG_STATE_HOME"
        set -g Q_HISTORY $XDG_STATE_HOME/q/history
    else
        set -g Q_HISTORY $HOME/.local/state/q/history
    end
end
if not test -e $Q_HISTORY
    set -l saved_umask (umask)
    umask 077
    command mkdir -p -- (string replace -r '/[^/]*$' '' -- $Q_HISTORY)
    and printf '' >>$Q_HISTORY
    umask $saved_umask
end

# The programs sit in ../../bin from this file; without them, the ones on PATH.
set -g __q_bin (builtin realpath (status current-filename))
set __q_bin (string replace -r '(/[^/]*){3}$' '' -- $__q_bin)/bin
if not test -x $__q_bin/q; and command -q q
    set __q_bin (string replace -r '/[^/]*$' '' -- (command -s q))
end

function q --description 'Run a command from the history again'
    command env history=$Q_HISTORY $__q_bin/q $argv
end
function qq --description 'Edit a command from the history, then run it'
    command env history=$Q_HISTORY $__q_bin/qq $argv
end
function qp --description 'Print a command from the history'
    command env history=$Q_HISTORY $__q_bin/qp $argv
end
function qqp --description 'Edit a command from the history, then print it'
    command env history=$Q_HISTORY $__q_bin/qqp $argv
end

# Runs before each command line the user enters, with the line as typed.
function __q_record --on-event fish_preexec
    set -l line $argv[1]
    test -n "$Q_HISTORY"; or return 0
    test -z "$fish_private_mode"; or return 0
    string match -q -- ' *' "$line"; and return 0
    string match -qr -- '[^ \t]' "$line"; or return 0
    string match -q -- '*'\n'*' "$line"; and return 0
    # One write per line, so that it cannot interleave with another shell's. Builtins write
    # 512 bytes at a time; dd writes a longer line at once. A character takes at most 4 bytes.
    set -l bytes (string length -- "$line")
    string match -qr -- '[^\x00-\x7f]' "$line"; and set bytes (math "4 * $bytes")
    if test $bytes -lt 512
        printf '%s\n' "$line" >>$Q_HISTORY
    else
        printf '%s\n' "$line" | command dd of=$Q_HISTORY oflag=append conv=notrunc \
            bs=(math "$bytes + 1") count=1 iflag=fullblock status=none
    end
end
