#!/usr/bin/env bash
# The Windows program on a console of its own, as Explorer starts it, and on
# a console shared with a shell, each given by a pseudo-terminal (tmux) to
# the program running under Wine:
#   console_under_wine.sh WINE-RUN PREFIX PROGRAM.exe
# - alone on its console: the report, then "Press Enter to close this
#   window.", and it waits until Enter is typed, then exits 0;
# - alone with nothing to convert: a line that says so and where, before the
#   prompt; after a skip line there is no such line;
# - its streams going to a pipe and a file while alone on the console:
#   nothing written, no wait;
# - started by cmd on the same console: the report and no wait;
# - Ctrl+C while a large output is written: no temporary file left and the
#   earlier output as it was (Wine exits 0 whatever happens, so the status
#   is not checked there).
set -euo pipefail
export TERM=${TERM:-xterm}
wine_run=$1 prefix=$2 program=$3
work=$(mktemp -d)
# A tmux server of its own for each case: a server told to stop may still
# be going away when the next case starts.
cases=0
tmux_() { tmux -L "pgta2jpeg-console-$$-$cases" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- screen:"; tmux_ capture-pane -p -t case 2>/dev/null || true; exit 1; }

# start CASE-FOLDER COMMAND...: runs the command in a fresh terminal session;
# its exit status lands in $work/status.
start() {
    local folder=$1
    shift
    rm -f "$work/status"
    tmux_ kill-server 2>/dev/null || true
    cases=$((cases + 1))
    tmux_ new-session -d -s case -x 250 -y 40 \
        "cd '$folder' && $*; echo \$? > '$work/status'; sleep 600"
}
screen() { tmux_ capture-pane -p -t case; }
# wait_for TEXT SECONDS: until the screen shows TEXT.
wait_for() {
    for ((i = 0; i < $2 * 10; i++)); do
        screen | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    return 1
}
wait_for_status() {
    for ((i = 0; i < $1 * 10; i++)); do
        [ -s "$work/status" ] && return 0
        sleep 0.1
    done
    return 1
}
signature() { printf '\377\330\377\340\000\020JFIF\000\001'; }

"$wine_run" "$prefix" --init

# Alone on its console.
mkdir "$work/alone"
{ printf 'head'; signature; printf 'image'; } > "$work/alone/PGTA1"
start "$work/alone" "'$wine_run' '$prefix' '$program'"
wait_for 'Press Enter to close this window.' 60 || fail "no prompt when alone on its console"
screen | grep -qF '"PGTA1" has been successfully converted into jpeg.' || fail "no report before the prompt"
sleep 2
[ ! -s "$work/status" ] || fail "it did not wait for Enter"
tmux_ send-keys -t case Enter
wait_for_status 30 || fail "Enter did not end it"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status") after Enter"
cmp -s <(signature; printf 'image') "$work/alone/PGTA1_img.jpeg" || fail "wrong output when alone"

# Alone with nothing to convert: the line that explains it, then the prompt.
mkdir "$work/empty"
printf 'not a Snapmatic file' > "$work/empty/photo.jpg"
start "$work/empty" "'$wine_run' '$prefix' '$program'"
wait_for 'Press Enter to close this window.' 60 || fail "no prompt when alone with nothing to convert"
empty_folder="Z:${work//\//\\}\\empty"
hint="No Snapmatic files (names beginning with PGTA) in \"$empty_folder\". Put pgta2jpeg.exe in the folder that holds them and start it there."
[ "$(screen | grep -v '^$')" = "$hint"$'\n''Press Enter to close this window.' ] ||
    fail "not the explaining line, then the prompt, when alone with nothing to convert"
tmux_ send-keys -t case Enter
wait_for_status 30 || fail "Enter did not end it after the explaining line"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status") after the explaining line"

# Alone after a skip line: no explaining line.
mkdir "$work/skipped"
printf 'no image' > "$work/skipped/PGTA3"
start "$work/skipped" "'$wine_run' '$prefix' '$program'"
wait_for 'Press Enter to close this window.' 60 || fail "no prompt after a skip line"
screen | grep -qF '"PGTA3" is not a valid Snapmatic file. Skipping...' || fail "no skip line"
! screen | grep -qF 'No Snapmatic files' || fail "an explaining line after a skip line"
tmux_ send-keys -t case Enter
wait_for_status 30 || fail "Enter did not end it after a skip line"

# Alone on the console, its standard output going to a pipe and its
# standard error to a file, nothing to convert: nothing on either stream
# and no wait.
start "$work/empty" "'$wine_run' '$prefix' '$program' 2> '$work/err' | cat > '$work/out'"
wait_for_status 60 || fail "it waited with its streams going to a pipe and a file"
[ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "it wrote: $(cat "$work/out" "$work/err")"

# Started by a shell on the same console.
mkdir "$work/shared"
{ printf 'head'; signature; printf 'image'; } > "$work/shared/PGTA2"
windows_program="Z:${program//\//\\}"  # / is drive Z: under Wine
start "$work/shared" "'$wine_run' '$prefix' cmd /c '$windows_program'"
wait_for_status 60 || fail "it waited when started from a shell"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status") from a shell"
screen | grep -qF '"PGTA2" has been successfully converted into jpeg.' || fail "no report from a shell"
! screen | grep -qF 'Press Enter' || fail "a prompt on a console shared with a shell"
start "$work/empty" "'$wine_run' '$prefix' cmd /c '$windows_program'"
wait_for_status 60 || fail "it waited in an empty folder when started from a shell"
! screen | grep -qF 'No Snapmatic files' || fail "an explaining line on a console shared with a shell"

# Ctrl+C while a large output is being written.
mkdir "$work/interrupted"
signature > "$work/interrupted/PGTAlong"
truncate -s 8G "$work/interrupted/PGTAlong"
printf 'earlier' > "$work/interrupted/PGTAlong_img.jpeg"
start "$work/interrupted" "'$wine_run' '$prefix' '$program'"
for ((i = 0; i < 600; i++)); do
    compgen -G "$work/interrupted/.pgta-*" >/dev/null && break
    sleep 0.1
done
compgen -G "$work/interrupted/.pgta-*" >/dev/null || fail "the large output was never seen being written"
tmux_ send-keys -t case C-c
wait_for_status 30 || fail "Ctrl+C did not end it"
! compgen -G "$work/interrupted/.pgta-*" >/dev/null || fail "a temporary file was left after Ctrl+C"
[ "$(cat "$work/interrupted/PGTAlong_img.jpeg")" = earlier ] || fail "the earlier output changed"
echo "console cases passed"
