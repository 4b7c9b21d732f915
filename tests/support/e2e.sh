# shellcheck shell=bash
# What the end-to-end scripts share: a workspace of their own, the Xvfb display (xvfb.sh), the
# stand-in server program, windows found by their title and given the keyboard, screenshots,
# and waiting for a program's end. Every wait is on a condition, checked every 50 ms up to a
# bound.
. "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

APP=${APP:-} SERVER=${SERVER:-} XVFB=${XVFB:-} WM=${WM:-} WORK=${WORK:-}

# A script may say how it fails (a screenshot, the program's output) before or after this.
declare -F fail >/dev/null || fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# e2e_workspace NAME: WORK, a temporary folder that goes at exit together with the programs in
# APP, SERVER and XVFB; HOME, XDG_RUNTIME_DIR, the data folder (the upload history and archive)
# and both hive files (ORVEK_HKLM, ORVEK_HKCU) in it.
e2e_workspace() {
    WORK=$(mktemp -d "/tmp/$1.XXXXXX")
    export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" XDG_DATA_HOME="$WORK/home/.local/share"
    mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
    export ORVEK_HKLM="$WORK/HKLM.reg" ORVEK_HKCU="$WORK/HKCU.reg"
    trap e2e_cleanup EXIT
}

e2e_cleanup() {
    local pid
    for pid in $APP $SERVER $WM $XVFB; do kill "$pid" 2>/dev/null || true; done
    [ -z "$WORK" ] || rm -rf "$WORK"
}

# wait_for SECONDS COMMAND...: runs the command until it succeeds, at most for that long.
wait_for() {
    local tries=$(($1 * 20))
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.05
    done
    "$@"
}

gone() { ! kill -0 "$1" 2>/dev/null; }

# start_server PROGRAM OPTION...: the stand-in server on a port it picks; sets SERVER (its pid)
# and PORT once it listens.
start_server() {
    local program=$1
    shift
    rm -f "$WORK/port"
    "$program" --port 0 --port-file "$WORK/port" "$@" &
    SERVER=$!
    wait_for 5 test -s "$WORK/port" || fail "the stand-in server did not start"
    PORT=$(cat "$WORK/port")
}

# find_window TITLE: the id of the visible window with exactly this title once it is there (at
# most 20 s, less when the program in APP ends first); empty otherwise.
find_window() {
    local win=""
    for _ in $(seq 400); do
        win=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1) && [ -n "$win" ] && break
        [ -n "$APP" ] && gone "$APP" && break
        sleep 0.05
    done
    echo "$win"
}

# window_gone TITLE: no visible window has this title (for wait_for).
window_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

# focused WINDOW: the window has the keyboard (for wait_for).
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

# give_focus WINDOW: asks the window manager to activate the window; on a bare display focuses it.
give_focus() {
    if [ -n "${WM:-}" ]; then
        xdotool windowactivate "$1" 2>/dev/null
    else
        xdotool windowfocus "$1" 2>/dev/null
    fi
}

# focus_window TITLE [X Y]: waits for the window and gives it the keyboard; sets WIN. The window
# manager activates it (on a bare display the pointer over the window at X,Y and an explicit
# focus do), and the keys are typed once the X server says it has the keyboard.
focus_window() {
    WIN=$(find_window "$1")
    if [ -z "$WIN" ]; then
        [ -n "$APP" ] && gone "$APP" && fail "the program ended before \"$1\" opened"
        fail "the window \"$1\" did not open"
    fi
    xdotool mousemove --window "$WIN" "${2:-8}" "${3:-8}"
    wait_for 5 eval 'give_focus "$WIN"; focused "$WIN"' ||
        fail "the window \"$1\" did not take the keyboard"
}

# stacked_above TOP BELOW: the window manager stacks the window titled TOP above the one titled
# BELOW (as _NET_CLIENT_LIST_STACKING lists them, lowest first), so that it can be read.
stacked_above() {
    local top below id i=0 at_top="" at_below=""
    top=$(find_window "$1")
    below=$(find_window "$2")
    [ -n "$top" ] && [ -n "$below" ] || return 1
    for id in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/^[^#]*#//; s/,/ /g'); do
        [ $((id)) -eq "$top" ] && at_top=$i
        [ $((id)) -eq "$below" ] && at_below=$i
        i=$((i + 1))
    done
    [ -n "$at_top" ] && [ -n "$at_below" ] && [ "$at_top" -gt "$at_below" ]
}

# type_two_fields FIRST SECOND: types FIRST into the field that has the keyboard and SECOND into
# the next one (the access and verify codes, a new code and its confirmation).
type_two_fields() {
    xdotool type --delay 20 "$1"
    xdotool key Tab
    xdotool type --delay 20 "$2"
}

# shot NAME: a screenshot of the display in SHOTS.
shot() {
    import -window root "$SHOTS/$1.png"
    echo "  screenshot $SHOTS/$1.png"
}

# wait_exit PID SECONDS: waits for the program's end and sets STATUS to its exit status; fails
# (returns 1) when it still runs after that long.
wait_exit() {
    wait_for "$2" gone "$1" || return 1
    STATUS=0
    wait "$1" || STATUS=$?
}
