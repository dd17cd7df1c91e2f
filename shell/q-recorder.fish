# The recorder of q.fish, read by it at the first line that it records: one q-history for the
# whole session, which records the lines this shell sends it as `q-history record` would, so that
# a line costs no process. __q_recorder holds its process id and its folder, and is empty once
# it is left, for the rest of the session: as soon as it is gone, stopped or answers wrong. It
# ends when the shell does.

# Starts the recorder, once a session.
function __q_recorder_start
    set -q __q_recorder; and return
    set -g __q_recorder
    set -g __q_sequence 2 1
    # Where the system shows processes in /proc, the recorder's state is read there before each
    # exchange, at no process's cost; elsewhere only its end by itself shows, as its folder's.
    set -e __q_proc
    test -r /proc/$fish_pid/stat; and set -g __q_proc 1
    # Read through a pipe: a command substitution ends with the program that fish started,
    # which ends before the recorder that it leaves says where it is.
    set -l started
    $__q_bin/q-history record --serve-lines $fish_pid </dev/null | read started
    string match -qr -- '^[1-9][0-9]* /.*/q-recorder\.[^/]+$' "$started"; or return
    set -g __q_recorder (string split -m 1 ' ' -- $started)
end

# Hands line $argv[1] to the recorder, starting it for the first line, and waits for the reply;
# false when the shell is to record the line itself: without a recorder, for a file named
# relative to the working folder, and when the recorder is left. The redirections of builtins
# open the FIFOs for the exchange only, so that nothing fish runs inherits them: `out` first
# (the recorder holds it open for writing), so that the reply never finds it without a reader.
# An open of a FIFO whose recorder is gone would wait for it, and a read from one whose
# recorder is stopped too; fish's read goes on waiting through Ctrl-C, its open does not. So the
# recorder's state is looked at first: running, not stopped nor ended, as /proc shows it, else
# its FIFOs there. Each command costs fish some 20,000 instructions: the exchange has few.
function __q_ask
    # An interrupt in here leaves __q_asking set: the next prompt then leaves the recorder and
    # records the line the old way.
    set -g __q_asking $argv[1]
    set -q __q_recorder[2]; or __q_recorder_start
    if set -q __q_proc __q_recorder[2]; and test -r /proc/$__q_recorder[1]/stat
        read -g __q_stat </proc/$__q_recorder[1]/stat
    else if set -q __q_recorder[2]; and test -p $__q_recorder[2]/in; and test -p $__q_recorder[2]/out
        set -g __q_stat "$__q_recorder[1] (q-history) S"
    else
        set -g __q_stat
    end
    switch "$__q_stat"
        case "$__q_recorder[1] (q-history) "{R,S,D}"*"
        case '*'
            __q_recorder_stop
            return 1
    end
    # The values of the variables that the recorder reads, where exported (fish never exports
    # history); a loop over them would cost more than the rest of the exchange.
    set -l values '' "$Q_HISTORY" "$Q_SECRETS" "$XDG_CONFIG_HOME" "$HOME"
    if not set -qx Q_HISTORY HOME
        set -qx Q_HISTORY; or set values[2] ''
        set -qx HOME; or set values[5] ''
    end
    set -q Q_SECRETS; and not set -qx Q_SECRETS; and set values[3] ''
    set -q XDG_CONFIG_HOME; and not set -qx XDG_CONFIG_HOME; and set values[4] ''
    # The sequence number that the reply repeats: 1 and 2 in turn, since the one reply that can
    # come late is the line before's: the shell leaves the recorder after an exchange that fails.
    set -g __q_sequence $__q_sequence[2] $__q_sequence[1]
    # A reply that is not read leaves the one before, whose sequence number is not this one's.
    begin
        string join0 $__q_sequence[1] "$__q_quiet" $values $umask $argv[1] >$__q_recorder[2]/in
        read -g -z __q_reply
    end <$__q_recorder[2]/out
    set -e __q_asking
    switch "$__q_reply"
        case "$__q_sequence[1] 0 -"\n
            return 0
        case "$__q_sequence[1] 1 -"\n
            set -g __q_quiet 1
            return 0
        case "$__q_sequence[1] r -"\n
            return 1
    end
    __q_recorder_stop
    return 1
end

# Leaves the recorder for the rest of the session: ends it where it is still there, and removes
# its folder, which it removes itself when it ends on its own.
function __q_recorder_stop
    set -l pid $__q_recorder[1]
    set -l folder $__q_recorder[2]
    set -g __q_recorder
    set -e __q_asking
    test -n "$folder"; and test -e $folder; or return 0
    set -l stat "$pid (q-history) S"
    if set -q __q_proc
        set stat
        test -r /proc/$pid/stat; and read stat </proc/$pid/stat
    end
    string match -q -- "$pid (q-history) *" "$stat"; and command kill -KILL $pid 2>/dev/null
    command rm -f -- $folder/in $folder/out 2>/dev/null
    command rmdir -- $folder 2>/dev/null
    return 0
end
