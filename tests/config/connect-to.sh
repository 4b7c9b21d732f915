#!/usr/bin/env bash
# End to end: the Connect To dialog under Xvfb on temporary hive files, driven with the keyboard
# as a user would: the list as shown, New, a refused entry, a good one, OK. Screenshots of each
# step are kept.
# usage: connect-to.sh PROGRAM SCREENSHOT-FOLDER
set -euo pipefail
BIN=$1; SHOTS=$2
mkdir -p "$SHOTS"
. "$(dirname "$0")/../support/e2e.sh"
e2e_workspace kestrane-connect
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker\\Servers]\r\n"localhost,9200"=""\r\n"10.0.0.5,9300"=""\r\n\r\n' >"$ORVEK_HKLM"
start_xvfb 640x480x24

"$BIN" >"$WORK/out" &
APP=$!
focus_window "Connect To" 10 10
shot connect-to
# From the list: OK, Cancel, Help, New.
xdotool key Tab Tab Tab Tab space
focus_window "Add Server" 10 10
type_two_fields "my host" "9400"
xdotool key Return
focus_window "KESTRANE UPLOAD" 10 10
shot add-server-refused
xdotool key Return
wait_for 5 window_gone "KESTRANE UPLOAD" || fail "the message box did not close"
focus_window "Add Server" 10 10
xdotool type --delay 20 "10.1.2.3"
shot add-server
xdotool key Return
wait_for 5 window_gone "Add Server" || fail "Add Server did not close"
focus_window "Connect To" 10 10
shot connect-to-added
xdotool key Return
wait_exit "$APP" 5 || fail "OK did not close the dialog"
[ "$STATUS" = 0 ] || fail "the program exited with an error"
APP=""
[ "$(cat "$WORK/out")" = "1 10.1.2.3 9400" ] || fail "SelectServer handed back: $(cat "$WORK/out")"
grep -q '"10.1.2.3,9400"=""' "$ORVEK_HKCU" || fail "the new server is not stored below HKEY_CURRENT_USER"
echo "ok: connect-to"
