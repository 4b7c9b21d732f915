#!/usr/bin/env bash
# End to end, a double click on the launcher: two copies of the real program started at the same
# moment under Xvfb with a window manager, a passing invoice on drive C: and the orvek-testserver
# program as the server. One copy takes the lock and shows Connect To; the other brings that
# window forward (or says "KESTRANE UPLOAD is already running.") and ends without touching the
# invoice or the server. A third copy started while the sign-on window is minimised brings it
# back.
# The server must have stored the invoice once, from one session, with no protocol violation;
# the history must hold one upload. Screenshots of each step are kept: look at them.
# usage: twocopies.sh PROGRAM SAMPLE-PROGRAM TESTSERVER SITE-FILE SCREENSHOT-FOLDER
set -euo pipefail
BIN=$1; SAMPLE=$2; SERVER_BIN=$3; SITE=$4; SHOTS=$5
mkdir -p "$SHOTS"
rm -f "$SHOTS"/twocopies-*.png
. "$(dirname "$0")/../support/e2e.sh"
e2e_workspace kestrane-twocopies
mkdir -p "$WORK/C" "$WORK/uploads"
export ORVEK_DRIVES="C=$WORK/C"
FIRST="" SECOND=""
trap 'kill $FIRST $SECOND 2>/dev/null || true; e2e_cleanup' EXIT

fail() {
    import -window root "$SHOTS/twocopies-failure.png" 2>/dev/null || true
    echo "FAIL: $* (screenshot $SHOTS/twocopies-failure.png)" >&2
    for f in "$WORK"/copy-*.out; do [ -s "$f" ] && { echo "--- $f"; cat "$f"; } >&2; done
    exit 1
}
step=0
shot() {
    step=$((step + 1))
    import -window root "$SHOTS/twocopies-$step-$1.png"
    echo "  step $step: $1 ($SHOTS/twocopies-$step-$1.png)"
}
# How many visible windows have exactly this title.
windows_titled() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }
one_gone() { gone "$FIRST" || gone "$SECOND"; }

start_xvfb 800x600x24
start_server "$SERVER_BIN" --site "$SITE" --out "$WORK/uploads" --record "$WORK/record" --quiet
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"Server"="127.0.0.1"\r\n"ListenerPort"="%s"\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker\\Servers]\r\n"127.0.0.1,%s"=""\r\n' \
    "$PORT" "$PORT" >"$ORVEK_HKLM"
INVOICE='20041234567891$RTQ349AV.DAT'
"$SAMPLE" >"$WORK/C/$INVOICE"
cp -p "$WORK/C/$INVOICE" "$WORK/original"

# --- both at once ----------------------------------------------------------------------------
"$BIN" >"$WORK/copy-a.out" 2>&1 &
FIRST=$!
"$BIN" >"$WORK/copy-b.out" 2>&1 &
SECOND=$!
# The later copy ends at once when the first brought its window forward; when it could not, it
# says so in a box, which OK closes.
wait_for 15 eval 'one_gone || [ "$(windows_titled "KESTRANE UPLOAD")" -gt 0 ]' ||
    fail "neither copy ended nor said that the program runs"
if ! one_gone; then
    shot already-running
    xdotool key Return
    wait_for 5 one_gone || fail "the later copy did not end after its box"
fi
if gone "$FIRST"; then
    LATER=$FIRST LATER_OUT=copy-a APP=$SECOND
else
    LATER=$SECOND LATER_OUT=copy-b APP=$FIRST
fi
STATUS=0
wait "$LATER" || STATUS=$?
FIRST="" SECOND=""
case $STATUS in
    0) echo "ok: the later copy brought the first copy's window forward and ended" ;;
    1) echo "ok: the later copy said that the program is already running and ended" ;;
    *) fail "the later copy ended with status $STATUS" ;;
esac
[ ! -s "$WORK/$LATER_OUT.out" ] || fail "the later copy wrote: $(cat "$WORK/$LATER_OUT.out")"

focus_window "Connect To"
shot connect-to
[ "$(windows_titled "Connect To")" = 1 ] || fail "more than one Connect To is up"
# Nothing has touched the invoice or the server yet.
cmp -s "$WORK/original" "$WORK/C/$INVOICE" || fail "the invoice changed before the upload"
[ ! -s "$WORK/record" ] || fail "a copy talked to the server before Connect To was answered"
xdotool key Return

# --- a third copy while the sign-on window is minimised: it comes back -------------------------
focus_window "ORVEK Sign-on"
SIGNON=$WIN
# The user put it away (minimised) before starting the program again.
xdotool windowminimize "$SIGNON"
wait_for 5 window_gone "ORVEK Sign-on" || fail "the sign-on window could not be minimised"
shot sign-on-minimised
"$BIN" >"$WORK/copy-c.out" 2>&1 &
THIRD=$!
wait_exit "$THIRD" 10 || fail "the third copy did not end"
[ "$STATUS" = 0 ] || fail "the third copy did not bring the sign-on window forward (status $STATUS)"
[ "$(find_window "ORVEK Sign-on")" = "$SIGNON" ] || fail "the sign-on window did not come back"
wait_for 5 focused "$SIGNON" || fail "the sign-on window did not take the keyboard"
[ ! -s "$WORK/copy-c.out" ] || fail "the third copy wrote: $(cat "$WORK/copy-c.out")"
[ "$(windows_titled "ORVEK Sign-on")" = 1 ] || fail "more than one sign-on window is up"
echo "ok: a third copy brought the minimised sign-on window back and ended"

# --- the one upload ----------------------------------------------------------------------------
type_two_fields "DEMO1234" "UPLOAD99"
shot sign-on
xdotool key Return
focus_window "Signon Message"
xdotool key Return
focus_window "KESTRANE UPLOAD"
shot transferred
xdotool key Return
wait_exit "$APP" 10 || fail "the program did not end after the upload"
APP=""
[ "$STATUS" = 0 ] || fail "the program exited with status $STATUS"

# --- what the server and the history hold ------------------------------------------------------
[ ! -e "$WORK/C/$INVOICE" ] || fail "the invoice file is still on drive C:"
STORED=$(ls "$WORK/uploads"/upload-*.txt 2>/dev/null | wc -l)
[ "$STORED" = 1 ] || fail "the server stored $STORED uploads"
cmp -s "$WORK/original" "$WORK/uploads"/upload-*.txt || fail "the stored invoice differs from the original"
SESSIONS=$(sed -n 's/^#[0-9]* session \([0-9]*\) .*/\1/p' "$WORK/record" | sort -u | wc -l)
[ "$SESSIONS" = 1 ] || fail "the server saw $SESSIONS sessions"
! grep -q '^! ' "$WORK/record" || fail "the server recorded violations: $(grep '^! ' "$WORK/record")"
HISTORY=$("$BIN" --history) || fail "--history failed"
OUTCOMES=$(printf '%s\n' "$HISTORY" | awk -F'\t' 'NR > 1 { print $14 }' | paste -sd,)
[ "$OUTCOMES" = processed ] || fail "the history says: $OUTCOMES"
echo "ok: two copies started together: one session, one upload stored byte for byte, one row"
echo "Screenshots: $SHOTS"
