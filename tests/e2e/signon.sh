#!/usr/bin/env bash
# End to end: the sign-on window of the real broker under Xvfb against the orvek-testserver
# program, with xdotool typing the codes as a person would: first in the program itself (it
# uploads a sample invoice), then through a small probe for the other paths of the window. Each
# case keeps screenshots in the build tree and checks how the sign-on ended.
# usage: signon.sh PROGRAM SAMPLE-PROGRAM SIGNON-PROBE TESTSERVER SITE-FILE SCREENSHOT-FOLDER
set -euo pipefail
BIN=$1; SAMPLE=$2; PROBE=$3; SERVER_BIN=$4; SITE=$5; SHOTS=$6
mkdir -p "$SHOTS"
. "$(dirname "$0")/../support/e2e.sh"
e2e_workspace kestrane-signon-e2e
start_xvfb 800x600x24 || fail "Xvfb did not start"
mkdir -p "$WORK/uploads"
start_server "$SERVER_BIN" --site "$SITE" --out "$WORK/uploads" --quiet
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"Server"="127.0.0.1"\r\n"ListenerPort"="%s"\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker\\Servers]\r\n"127.0.0.1,%s"=""\r\n' \
    "$PORT" "$PORT" > "$ORVEK_HKLM"

fail() {
    import -window root "$SHOTS/signon-failure.png" 2>/dev/null || true
    echo "FAIL: $* (screenshot $SHOTS/signon-failure.png)" >&2
    [ -s "$WORK/out" ] && sed 's/^/  program: /' "$WORK/out" >&2
    exit 1
}

# Each box stands above the sign-on window, which stays on top, and is read there.
over_signon() {
    focus_window "$1"
    stacked_above "$1" "ORVEK Sign-on" || fail "\"$1\" is stacked beneath the sign-on window"
}

start_probe() {
    "$PROBE" > "$WORK/out" 2>&1 &
    APP=$!
    focus_window "ORVEK Sign-on"
}

# Ends the case: the probe must have ended with the status and printed the text.
finish() {
    wait_exit "$APP" 5 || fail "$1: the sign-on did not end"
    APP=""
    [ "$STATUS" = "$2" ] || fail "$1: exit status $STATUS, expected $2: $(cat "$WORK/out")"
    [ -z "$3" ] || grep -q "$3" "$WORK/out" || fail "$1: expected \"$3\" in: $(cat "$WORK/out")"
    echo "ok: $1"
}

# The program itself: server chosen, codes typed in the sign-on window, the invoice uploaded.
mkdir -p "$WORK/C"
"$SAMPLE" > "$WORK/C/20041234567891\$RTQ349AV.DAT"
ORVEK_DRIVES="C=$WORK/C" "$BIN" > "$WORK/out" 2>&1 &
APP=$!
focus_window "Connect To"
xdotool key Return
focus_window "ORVEK Sign-on"
type_two_fields "demo1234" "upload99"
shot signon-program
xdotool key Return
focus_window "Signon Message"
xdotool key Return
focus_window "KESTRANE UPLOAD"
shot signon-program-uploaded
xdotool key Return
finish "the program signs on and uploads" 0 ""
[ -s "$WORK/uploads/upload-001.txt" ] || fail "the program's upload did not reach the server"
[ ! -e "$WORK/C/20041234567891\$RTQ349AV.DAT" ] || fail "the uploaded invoice was not deleted"

# Accepted codes with messages after the sign-on (the message window shows a link); the
# properties on their key first, left with Cancel.
start_probe
xdotool key alt+p
focus_window "Sign-on Properties"
shot signon-properties
xdotool key Escape
focus_window "ORVEK Sign-on"
type_two_fields "news0001" "news0002"
shot signon-window
xdotool key Return
focus_window "Signon Message"
shot signon-messages
xdotool key Return
finish "codes with messages" 0 "signed on: user 1006 NEWS,PHARMACIST"

# Refused codes: the error window; then the right codes in the same window.
start_probe
type_two_fields "DEMO1234" "WRONG999"
xdotool key Return
over_signon "Error Encountered"
shot signon-refused
xdotool key Return
focus_window "ORVEK Sign-on"
type_two_fields "DEMO1234" "UPLOAD99"
xdotool key Return
focus_window "Signon Message"
xdotool key Return
finish "refused, then accepted" 0 "signed on: user 1001 DEMO,PHARMACIST"

# An expired verify code is changed in the dialog.
start_probe
type_two_fields "EXPIRED1" "OLDCODE1"
xdotool key Return
over_signon "KESTRANE UPLOAD"
shot signon-expired
xdotool key Return
over_signon "Change ORVEK Verify Code"
type_two_fields "NEWCODE9" "NEWCODE9"
shot signon-change-verify-code
xdotool key Return
over_signon "KESTRANE UPLOAD"
shot signon-verify-code-changed
xdotool key Return
finish "expired verify code changed" 0 "signed on: user 1002 EXPIRED,USER"

# A refused user: the server's reason, and the sign-on does not complete.
start_probe
type_two_fields "LOCKED01" "LOCKED02"
xdotool key Return
over_signon "KESTRANE UPLOAD"
shot signon-locked
xdotool key Return
finish "refused by the server" 1 "Sign-on was not completed."
