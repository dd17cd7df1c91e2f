# q for fish: records every command line you enter in q's history file, and makes q and qq run
# the command they choose in this shell, as if you had typed it.
# Turn it on with one line in ~/.config/fish/config.fish:
#   source PREFIX/share/q/q.fish
#
# In fish, history is read-only and is not passed on to programs, so the file's path lives in
# Q_HISTORY ($XDG_STATE_HOME/q/history, or ~/.local/state/q/history, unless you set it first),
# and q, qq, qp and qqp are functions that start the installed program with
# history=$Q_HISTORY in its environment (q and qq in print mode, then they run what it prints). As in fish's own history, a line that begins with a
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

# q and qq run the chosen command in this shell. --no-scope-shadowing lets it see and set the
# variables of whoever called q, as a typed command would; q keeps nothing of its own in
# variables while the command runs, and hands it an empty $argv.
function q --no-scope-shadowing --description 'Run a command from the history again'
    __q_choose q $argv; or return
    set -e argv
    eval $__q_command
    __q_finish $status
end
function qq --no-scope-shadowing --description 'Edit a command from the history, then run it'
    __q_choose qq $argv; or return
    set -e argv
    eval $__q_command
    __q_finish $status
end
function qp --description 'Print a command from the history'
    command env history=$Q_HISTORY $__q_bin/qp $argv
end
function qqp --description 'Edit a command from the history, then print it'
    command env history=$Q_HISTORY $__q_bin/qqp $argv
end

# The commands that q and qq run, innermost last: whether Q_RUNNING was unset (u), exported (x)
# or only set (s) before each, its value then, and what it was set to.
set -q __q_kind; or set -g __q_kind
set -q __q_saved; or set -g __q_saved
set -q __q_set; or set -g __q_set

# Runs the program in print mode (qp for q, qqp for qq) with the arguments after the first;
# sets __q_command and marks the command as running.
function __q_choose
    set -l name $argv[1]
    # A command never holds a newline, and string collect keeps whatever comes whole.
    set -l command (command env Q_RUNNING="$Q_RUNNING" history=$Q_HISTORY $__q_bin/{$name}p \
        $argv[2..] | string collect --allow-empty)
    set -l program_status $pipestatus[1]
    test $program_status -eq 0; or return $program_status
    # qq has shown the command for editing already.
    test $name = q; and printf '%s\n' "$command" >&2
    set -l kind u
    if set -qx Q_RUNNING
        set kind x
    else if set -q Q_RUNNING
        set kind s
    end
    set -ga __q_kind $kind
    set -ga __q_saved "$Q_RUNNING"
    set -gx Q_RUNNING "$Q_RUNNING$command"\n
    set -ga __q_set "$Q_RUNNING"
    set -g __q_command "$command"
end

# Marks the innermost command as done; hands status $argv[1] back.
function __q_finish
    __q_done
    return $argv[1]
end

# Puts Q_RUNNING back as it was before the innermost command, unless the command changed it.
function __q_done
    set -q __q_set[1]; or return 0
    if set -q Q_RUNNING; and test "x$Q_RUNNING" = "x$__q_set[-1]"
        switch $__q_kind[-1]
            case u
                set -e Q_RUNNING
            case x
                set -gx Q_RUNNING $__q_saved[-1]
            case s
                set -gu Q_RUNNING $__q_saved[-1]
        end
    end
    set -e __q_kind[-1]
    set -e __q_saved[-1]
    set -e __q_set[-1]
end

# A command that Ctrl-C stopped never came back to its q: mark it done at the next prompt.
function __q_prompt --on-event fish_prompt
    while set -q __q_set[1]
        __q_done
    end
end

# Runs before each command line the user enters, with the line as typed.
function __q_record --on-event fish_preexec
    set -l line $argv[1]
    test -n "$Q_HISTORY"; or return 0
    test -z "$fish_private_mode"; or return 0
    string match -q -- ' *' "$line"; and return 0
    string match -qr -- '[^ \t]' "$line"; or return 0
    string match -q -- '*'\n'*' "$line"; and return 0
    # One write per line, so that it cannot interleave with another shell's; >> opens the file
    # with O_APPEND, so each write lands whole at its end. Builtins write 512 bytes at a time.
    # dd collects its input into one output block of obs bytes and writes that at once; only its
    # record counts are left out of sight. A character takes at most 4 bytes.
    set -l bytes (string length -- "$line")
    string match -qr -- '[^\x00-\x7f]' "$line"; and set bytes (math "4 * $bytes")
    if test $bytes -lt 512
        printf '%s\n' "$line" >>$Q_HISTORY
    else
        set -l error (printf '%s\n' "$line" | command dd obs=(math "$bytes + 1") 2>&1 >>$Q_HISTORY)
        or printf '%s\n' $error >&2
    end
end
