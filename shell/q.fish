# q for fish 3.1 or later: records every command line you enter in q's history file, and makes
# q and qq run the command they choose in this shell, as if you had typed it.
# Turn it on with one line in ~/.config/fish/config.fish:
#   source PREFIX/share/q/q.fish
#
# In fish, history is read-only and is not passed on to programs, so the file's path lives in
# Q_HISTORY ($XDG_STATE_HOME/q/history, or ~/.local/state/q/history, unless you set it first),
# exported, which the program reads when history is not in its environment. q and qq are
# functions that start the program in print mode (qp, qqp), then run what it prints. Lines are
# recorded by q-history before they run: it keeps the file under q's trust rule and leaves out
# the lines that no one line would run again. A line is recorded when fish keeps it in its
# history file (see __q_kept); for one it keeps out, q and its kin append nothing either.
#
# When the file is missing, q-history creates it at the first prompt with the entries of fish's
# own history; q-import does the same on demand into an empty file.
#
# Nothing here but what older fish can read, so that it can say it is too old.

status is-interactive; or exit 0
switch "$FISH_VERSION"
    case '1.*' '2.*' '3.0' '3.0.*'
        printf 'q: fish %s is older than 3.1, so q.fish sets nothing up\n' "$FISH_VERSION" >&2
        exit 0
end

# fish 4.0 on asks fish_should_add_to_history, where it is defined, whether to keep a line.
set -e __q_ask_fish
string match -qr '^[0-3]\.' -- $FISH_VERSION; or set -g __q_ask_fish 1

if test -z "$Q_HISTORY"
    if test -n "$XDG_STATE_HOME"
        set -gx Q_HISTORY $XDG_STATE_HOME/q/history
    else
        set -gx Q_HISTORY $HOME/.local/state/q/history
    end
else
    set -gx Q_HISTORY $Q_HISTORY
end

# Q_UNRECORDED speaks of one typed line: one inherited came from the line that started this
# shell, and says nothing of the lines typed here.
set -e Q_UNRECORDED

# The programs sit in ../../bin from this file; without them, the ones on PATH.
set -g __q_bin (builtin realpath (status current-filename))
set __q_bin (string replace -r '(/[^/]*){3}$' '' -- $__q_bin)/bin
if not test -x $__q_bin/q-history; and command -q q-history
    set __q_bin (string replace -r '/[^/]*$' '' -- (command -s q-history))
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

# The commands that q and qq run, and the typed line, innermost last: three entries each,
# whether Q_RUNNING was unset (u), exported (x) or only set (s) before it, its value then, and
# what it was set to. One list, so that a mark and its removal are one command each.
set -q __q_runs; or set -g __q_runs

# Runs the program in print mode (qp for q, qqp for qq) with the arguments after the first;
# sets __q_command and marks the command as running.
function __q_choose
    set -l name $argv[1]
    set -l command
    set -l program_status
    set -g __q_choosing
    begin
        # The program passes over the commands in Q_RUNNING, exported for it even where it is
        # not; in a block of its own, since the functions called below would see it too.
        set -lx Q_RUNNING "$Q_RUNNING"
        # Q_ECHO: the program shows the command on standard error as it would run it. That is
        # the terminal even where q's standard error is redirected, since fish does not hand a
        # function's redirections on to a command substitution.
        set -lx Q_ECHO 1
        # A command never holds a newline, and string collect keeps whatever comes whole.
        set command ($__q_bin/{$name}p $argv[2..] | string collect)
        set program_status $pipestatus[1]
    end
    set -e __q_choosing
    test $program_status -eq 0; or return $program_status
    __q_push "$command"
    set -g __q_command "$command"
end

# Marks command $argv[1] as running: adds it and a newline to Q_RUNNING, exported.
function __q_push
    set -l kind u
    set -q Q_RUNNING; and set kind s
    set -qx Q_RUNNING; and set kind x
    set -l before "$Q_RUNNING"
    # A value that does not end in a newline ends with a whole command all the same.
    string match -q -- '*'\n "$before"; or test -z "$before"; or set before "$before"\n
    set -ga __q_runs $kind "$Q_RUNNING" "$before$argv[1]"\n
    set -gx Q_RUNNING "$before$argv[1]"\n
end

# Marks the innermost command as done; hands status $argv[1] back.
function __q_finish
    __q_done
    return $argv[1]
end

# Puts Q_RUNNING back as it was before the innermost command, unless the command changed it.
# A value set here always ends in a newline, so an unset Q_RUNNING never equals it.
function __q_done
    set -q __q_runs[1]; or return 0
    if test "x$Q_RUNNING" = "x$__q_runs[-1]"
        switch $__q_runs[-3]
            case u
                set -e Q_RUNNING
            case x
                set -gx Q_RUNNING $__q_runs[-2]
            case s
                set -gu Q_RUNNING $__q_runs[-2]
        end
    end
    set -e __q_runs[-3..-1]
end

# Ctrl-C stops the program and whatever fish runs here, and leaves the cursor after the
# program's edit line.
function __q_interrupted --on-signal SIGINT
    set -q __q_choosing; or return
    set -e __q_choosing
    echo >&2
end

# At each prompt, the typed line is done, and so is a command that Ctrl-C stopped, which never
# came back to its q.
function __q_prompt --on-event fish_prompt
    while set -q __q_runs[1]
        __q_done
    end
    if set -q __q_unrecorded
        set -e __q_unrecorded
        set -e Q_UNRECORDED
    end
    # An exchange with the recorder that Ctrl-C cut: the line is recorded the old way.
    if set -q __q_asking
        set -l line $__q_asking
        __q_recorder_stop
        __q_send "$line"
    end
end

# Runs before each command line the user enters, with the line as typed. A line that fish keeps
# in its history goes to q-history, which appends it in one write or says why not (once a
# session), and is marked as running until the next prompt, so that a q in it passes over it;
# for a line that fish keeps out, Q_UNRECORDED tells q, qq, qp and qqp to append nothing either.
# Each command here costs the prompt about as much as the rest of fish's work on a line, so the
# common line, one line that begins with a word in a session that writes its history file, takes
# the short way; the others are looked at closely in __q_record_unusual.
function __q_record --on-event fish_preexec
    # Up to 4 bytes a character: what fits in the environment of every program started, and in
    # one argument.
    if string match -qr -- '^$|^[ \t]|\n|.{32001}' "$argv[1]"
        or test -n "$fish_private_mode$__q_ask_fish$__q_import_stopped"
        or set -q fish_history
        __q_record_unusual "$argv[1]"; or return 0
    end
    # Marked first: fish makes the environment of the programs it starts again after a change
    # of it, at a cost that grows with the environment, so that q-history and the line's own
    # programs share one making of it.
    if set -q Q_RUNNING
        __q_push "$argv[1]"
    else
        # __q_push for the common case, without the cost of a call.
        set -gx Q_RUNNING "$argv[1]"\n
        set -ga __q_runs u '' "$Q_RUNNING"
    end
    __q_ask "$argv[1]"; or __q_send "$argv[1]"
end

# Hands line $argv[1] to q-history, which appends it in one write or says why not: once a
# session. The line as an argument, with no pipe, whose writing costs fish more than the start
# itself; one too long for an argument through a pipe. printf is a builtin: fish writes its
# output to the pipe itself, with no fork and no file.
function __q_send
    if string match -qr -- '.{32001}' "$argv[1]"
        if set -q __q_quiet
            printf '%s\n' "$argv[1]" | $__q_bin/q-history record 2>/dev/null
        else
            printf '%s\n' "$argv[1]" | $__q_bin/q-history record; or set -g __q_quiet 1
        end
    else if set -q __q_quiet
        $__q_bin/q-history record -- "$argv[1]" 2>/dev/null
    else
        $__q_bin/q-history record -- "$argv[1]"; or set -g __q_quiet 1
    end
end

# What __q_record does with line $argv[1] of any kind: returns 0 where the line is to be recorded
# and marked the common way, else does what the line needs and returns 1.
function __q_record_unusual
    set -l line $argv[1]
    # A line of blanks runs nothing, and costs nothing.
    string match -qr -- '^[ \t]*$' "$line"; and return 1
    if not __q_kept "$line"
        if not set -q Q_UNRECORDED
            set -g __q_unrecorded
            set -gx Q_UNRECORDED 1
        end
        return 1
    end
    # q-history leaves out a line of several lines too; no one entry of Q_RUNNING can hold it.
    string match -q -- '*'\n'*' "$line"; and return 1
    # An import that Ctrl-C stopped left the file missing for the next start to import.
    if set -q __q_import_stopped
        test -e $Q_HISTORY; or return 1
        set -e __q_import_stopped
    end
    string match -qr -- '.{32001}' "$line"; or return 0
    # Too long for an argument, and for Q_RUNNING: not marked.
    __q_ask "$line"; or __q_send "$line"
    return 1
end

# The recorder's functions are in q-recorder.fish beside this file, read at the first line
# recorded: read here, they would cost each start of fish about half as much as the rest of
# this file.
function __q_ask
    set -l file (string replace -r '[^/]*$' q-recorder.fish -- (builtin realpath (status current-filename)))
    functions -e __q_ask
    if test -r $file; and source $file; and functions -q __q_ask
        __q_ask $argv
        return
    end
    # Without the file, the session records each line the old way.
    function __q_ask
        return 1
    end
    return 1
end

# Whether fish keeps line $argv[1] in its history file: nothing in private mode, nor with an
# empty session name (kept in memory only); where fish has fish_should_add_to_history (4.0 on),
# that function decides when it is defined; else a line that begins with a space is kept out.
function __q_kept
    test -z "$fish_private_mode"; or return 1
    set -q fish_history; and test -z "$fish_history"; and return 1
    if set -q __q_ask_fish[1]; and functions -q fish_should_add_to_history
        fish_should_add_to_history $argv[1]
        return
    end
    not string match -q -- ' *' $argv[1]
end

# Imports fish's history into q's history file, with the arguments $argv; fish keeps no history
# in private mode, nor for an empty session name.
function __q_import
    set -l from
    set -l session fish
    set -q fish_history; and set session "$fish_history"
    if test -z "$fish_private_mode"; and test -n "$session"
        set from ~/.local/share/fish/{$session}_history
        test -n "$XDG_DATA_HOME"; and set from $XDG_DATA_HOME/fish/{$session}_history
    end
    $__q_bin/q-history import $argv fish $from
end
function q-import --description "Import fish's history into q's empty history file"
    __q_import
end

# The first start imports at the first prompt, once fish has read its start-up files: nothing on
# the terminal while they are read.
function __q_first_import --on-event fish_prompt
    functions -e __q_first_import
    test -e $Q_HISTORY; and return
    set -g __q_import_stopped 1
    __q_import --if-missing; or test $status -le 128; and set -e __q_import_stopped
end
