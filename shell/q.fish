# q for fish: records every command line you enter in q's history file, and makes q and qq run
# the command they choose in this shell, as if you had typed it.
# Turn it on with one line in ~/.config/fish/config.fish:
#   source PREFIX/share/q/q.fish
#
# In fish, history is read-only and is not passed on to programs, so the file's path lives in
# Q_HISTORY ($XDG_STATE_HOME/q/history, or ~/.local/state/q/history, unless you set it first),
# and q, qq, qp and qqp are functions that start the installed program with
# history=$Q_HISTORY in its environment (q and qq in print mode, then they run what it prints).
# As in fish's own history, a line that begins with a space is not recorded, nor is anything in
# private mode. A command of several lines is not recorded, since no one line would run it.
#
# When the file is missing, it is created (mode 0600, its folder 0700) with the entries of fish's
# own history, oldest first by last use, as fish itself gives them; q-import does the same on
# demand into an empty file.

if test -z "$Q_HISTORY"
    if test -n "$XDG_STATE_HOME"
        set -g Q_HISTORY $XDG_STATE_HOME/q/history
    else
        set -g Q_HISTORY $HOME/.local/state/q/history
    end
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

# Prints the entries of fish's history file $argv[1] that one line can hold, oldest first, byte
# for byte, as fish's own reader (history search --reverse) gives them: each command once, where
# it was last used; \\ stands for a backslash and \n for a newline, and a last item whose
# "- cmd:" line has no newline yet is not read. Entries of blanks alone are left out. fish's
# reader takes longer than a second for 100,000 entries and cannot hand millions of them to a
# script, so this reads the file itself.
function __q_fish_entries
    test -f $argv[1]; and test -r $argv[1]; or return 0
    set -l partial 0
    test -z "$(command tail -c 1 -- $argv[1])"; or set partial 1
    # \134 is a backslash, written so for fish's quotes.
    LC_ALL=C command awk -v partial=$partial '
        # The command, or "" with several_lines set when it holds a newline.
        function decode(s,   out, k, c) {
            out = ""
            while ((k = index(s, "\134")) > 0) {
                c = substr(s, k + 1, 1)
                if (c == "n") {
                    several_lines = 1
                    return ""
                }
                out = out substr(s, 1, k)
                s = substr(s, k + 1 + (c == "\134"))
            }
            return out s
        }
        { added = 0 }
        /^- cmd: / {
            several_lines = 0
            value = decode(substr($0, 8))
            if (several_lines || value !~ /[^ \t]/) next
            added = 1
            entries[++count] = value
            use_before = last_use[value]
            last_use[value] = count
        }
        END {
            if (partial && added) {
                if (use_before) last_use[value] = use_before
                else delete last_use[value]
                count--
            }
            for (i = 1; i <= count; i++) if (last_use[entries[i]] == i) print entries[i]
        }' $argv[1]
end

# Fills q's history file $argv[1] with the entries of fish's history when it is missing, or, for
# $argv[2] = on-demand, empty. The entries go to a file beside it that is linked into place only
# if the path is still free, so that a shell starting at the same moment sees them whole or not
# at all and imports nothing twice. Status 2 when the file is not missing or empty.
function __q_import
    set -l file $argv[1]
    if test -e $file; and begin
            test $argv[2] != on-demand; or test -s $file; or not test -f $file
        end
        return 2
    end
    set -l folder (string replace -r '/[^/]*$' '' -- $file)
    set -l temp $folder/.q-import.$fish_pid
    # fish keeps no history in private mode, nor for an empty session name.
    set -l from
    set -l session fish
    set -q fish_history; and set session "$fish_history"
    if test -z "$fish_private_mode"; and test -n "$session"
        set from ~/.local/share/fish/{$session}_history
        test -n "$XDG_DATA_HOME"; and set from $XDG_DATA_HOME/fish/{$session}_history
    end
    set -l saved_umask (umask)
    umask 077
    command mkdir -p -- $folder
    and __q_fish_entries "$from" >$temp
    or printf '' >$temp
    set -l count (command wc -l <$temp | string trim)
    if command ln -- $temp $file 2>/dev/null
    else if test $argv[2] = on-demand; and test -f $file; and not test -s $file
        # Appended in one write, so that a line recorded meanwhile stays whole.
        test -s $temp
        and command dd if=$temp obs=(command wc -c <$temp | string trim) 2>/dev/null >>$file
    else if not test -e $file
        set count 0 # No hard links in this file system: the file starts empty.
        printf '' >>$file
    else
        set count 0
    end
    umask $saved_umask
    command rm -f -- $temp
    if test $argv[2] = on-demand; or begin
            status is-interactive; and test $count -gt 0
        end
        test -n "$from"; or set from 'no history file'
        printf 'q: %d commands imported from %s\n' $count $from >&2
    end
end

# Imports fish's history into q's history file when that is missing or empty.
function q-import --description "Import fish's history into q's empty history file"
    __q_import $Q_HISTORY on-demand; and return
    test $status -eq 2; and printf 'q-import: %s is not empty, nothing imported\n' $Q_HISTORY >&2
    return 1
end

if not test -e $Q_HISTORY
    __q_import $Q_HISTORY at-start
end
