#!/usr/bin/env bash
# End to end: the Connect To dialog under Xvfb on temporary hive files, driven with the keyboard
# as a user would: the list as shown, New, a refused entry, a good one, OK. Screenshots of each
# step are kept.
# usage: connect-to.sh PROGRAM SCREENSHOT-FOLDER
set -euo pipefail
BIN=$1; SHOTS=$2
mkdir -p "$SHOTS"
WORK=$(mktemp -d /tmp/kestrane-connect.XXXXXX)
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
export ORVEK_HKLM="$WORK/HKLM.reg" ORVEK_HKCU="$WORK/HKCU.reg"
unset QT_QPA_PLATFORM
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker\\Servers]\r\n"localhost,9200"=""\r\n"10.0.0.5,9300"=""\r\n\r\n' >"$ORVEK_HKLM"

. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb 640x480x24
APP=""
cleanup() { [ -n "$APP" ] && kill "$APP" 2>/dev/null; kill "$XVFB" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# window TITLE: the id of the visible window with that title, once it is there.
window() {
    local win=""
    for _ in $(seq 200); do
        win=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
        sleep 0.05
    done
    [ -n "$win" ] || fail "the window \"$1\" did not open"
    # No window manager: the pointer over the window gives it the keyboard.
    xdotool mousemove --window "$win" 10 10
    sleep 0.3
    echo "$win"
}
shot() { import -window root "$SHOTS/$1.png"; echo "screenshot $SHOTS/$1.png"; }

"$BIN" >"$WORK/out" &
APP=$!
window "Connect To" >/dev/null
shot connect-to
# From the list: OK, Cancel, Help, New.
xdotool key Tab Tab Tab Tab space
window "Add Server" >/dev/null
xdotool type --delay 20 "my host"
xdotool key Tab
xdotool type --delay 20 "9400"
xdotool key Return
window "KESTRANE UPLOAD" >/dev/null
shot add-server-refused
xdotool key Return
sleep 0.3
window "Add Server" >/dev/null
xdotool type --delay 20 "10.1.2.3"
shot add-server
xdotool key Return
sleep 0.5
window "Connect To" >/dev/null
shot connect-to-added
xdotool key Return
for _ in $(seq 100); do kill -0 "$APP" 2>/dev/null || break; sleep 0.05; done
kill -0 "$APP" 2>/dev/null && fail "OK did not close the dialog"
wait "$APP" || fail "the program exited with an error"
APP=""
[ "$(cat "$WORK/out")" = "1 10.1.2.3 9400" ] || fail "SelectServer handed back: $(cat "$WORK/out")"
grep -q '"10.1.2.3,9400"=""' "$ORVEK_HKCU" || fail "the new server is not stored below HKEY_CURRENT_USER"
echo "ok: connect-to"
