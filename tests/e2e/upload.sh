#!/usr/bin/env bash
# End to end, the main job: the real program on a temporary drive C: holding the passing sample
# invoice, the orvek-testserver program as the server, a server list that names it, the real
# Connect To dialog and sign-on window. Under Xvfb it is driven with xdotool as a person would
# (a screenshot of each step is kept, and the main window must never show); with
# ORVEK_UPLOAD_INTERACTIVE=1 the person at the display does it. Either way the invoice that the
# server stored must equal the original byte for byte, and the file must be gone. Then the same
# invoice again: the question, No, nothing sent.
# usage: upload.sh PROGRAM SAMPLE-PROGRAM TESTSERVER SITE-FILE SCREENSHOT-FOLDER
set -euo pipefail
BIN=$1; SAMPLE=$2; SERVER_BIN=$3; SITE=$4; SHOTS=$5
INTERACTIVE=${ORVEK_UPLOAD_INTERACTIVE:-}
mkdir -p "$SHOTS"
rm -f "$SHOTS"/upload-*.png
. "$(dirname "$0")/../support/e2e.sh"
e2e_workspace kestrane-upload
mkdir -p "$WORK/C" "$WORK/uploads"
export ORVEK_DRIVES="C=$WORK/C"

fail() {
    [ -z "$INTERACTIVE" ] && import -window root "$SHOTS/upload-failure.png" 2>/dev/null || true
    echo "FAIL: $*" >&2
    exit 1
}

[ -n "$INTERACTIVE" ] || start_xvfb 800x600x24

# The stand-in server on a port the system picks, and the settings that name it.
start_server "$SERVER_BIN" --site "$SITE" --out "$WORK/uploads" --quiet
# "BrokerDr" names the folder of the help file, as the package's settings do.
HELP_DIR=$(cd "$(dirname "$0")/../../packaging" && pwd)
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"Server"="127.0.0.1"\r\n"ListenerPort"="%s"\r\n"BrokerDr"="%s"\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker\\Servers]\r\n"127.0.0.1,%s"=""\r\n' \
    "$PORT" "$HELP_DIR" "$PORT" > "$ORVEK_HKLM"

INVOICE='20041234567891$RTQ349AV.DAT'
"$SAMPLE" > "$WORK/C/$INVOICE"
cp "$WORK/C/$INVOICE" "$WORK/original"
echo "Stand-in server: 127.0.0.1:$PORT; invoice C:\\$INVOICE ($(stat -c %s "$WORK/original") bytes)"

if [ -n "$INTERACTIVE" ]; then
    echo "Choose 127.0.0.1,$PORT in Connect To and sign on with the demo codes shown in the sign-on window."
    "$BIN" || fail "the program exited with an error"
else
    "$BIN" &
    APP=$!
    step=0
    # The window, given the keyboard; the main window must not be showing.
    focus_step() {
        focus_window "$1"
        window_gone "KESTRANE UPLOAD UTILITY" || fail "the main window shows during the upload"
    }
    shot() {
        step=$((step + 1))
        import -window root "$SHOTS/upload-$step-$1.png"
        echo "  step $step: $1 ($SHOTS/upload-$step-$1.png)"
    }
    focus_step "Connect To"
    shot connect-to
    xdotool key Return
    focus_step "ORVEK Sign-on"
    type_two_fields "DEMO1234" "UPLOAD99"
    shot sign-on
    xdotool key Return
    focus_step "Signon Message"
    shot sign-on-message
    xdotool key Return
    focus_step "KESTRANE UPLOAD"
    shot transferred
    xdotool key Return
    wait_exit "$APP" 10 || fail "the program did not end after the upload"
    APP=""
    [ "$STATUS" = 0 ] || fail "the program exited with status $STATUS"
fi

[ ! -e "$WORK/C/$INVOICE" ] || fail "the invoice file is still on drive C:"
STORED=$(ls "$WORK/uploads"/upload-*.txt 2>/dev/null | head -n 1)
[ -n "$STORED" ] || fail "the server stored no invoice"
if cmp -s "$WORK/original" "$STORED"; then
    echo "The invoice the server stored equals the original, byte for byte ($(stat -c %s "$STORED") bytes)."
else
    cmp "$WORK/original" "$STORED" || true
    fail "the invoice the server stored differs from the original"
fi
[ -n "$INTERACTIVE" ] && exit 0

# The same invoice again (a copy restored from a backup): the program asks before it sends it,
# and No, the default, sends nothing; the copy goes to the archive and the history says so.
cp "$WORK/original" "$WORK/C/$INVOICE"
"$BIN" &
APP=$!
focus_window "Connect To"
xdotool key Return
focus_window "KESTRANE UPLOAD"
shot second-upload-question
xdotool key Return
focus_window "KESTRANE UPLOAD UTILITY" 20 40
shot not-sent-again
xdotool key ctrl+x
wait_exit "$APP" 10 || fail "the program did not end on E&XIT"
[ "$STATUS" = 0 ] || fail "the program exited with an error after No"
APP=""
[ "$(ls "$WORK/uploads"/upload-*.txt | wc -l)" = 1 ] || fail "the invoice was sent a second time"
[ ! -e "$WORK/C/$INVOICE" ] || fail "the copy is still on drive C:"
ARCHIVE="$XDG_DATA_HOME/kestrane-upload/sent"
[ "$(ls "$ARCHIVE" | wc -l)" = 2 ] || fail "the archive does not hold both files: $(ls "$ARCHIVE")"
for f in "$ARCHIVE"/*; do cmp -s "$WORK/original" "$f" || fail "$f differs from the original"; done
HISTORY=$("$BIN" --history) || fail "--history failed"
OUTCOMES=$(printf '%s\n' "$HISTORY" | awk -F'\t' 'NR > 1 { print $14 }' | paste -sd,)
[ "$OUTCOMES" = "not sent again,processed" ] || fail "the history says: $OUTCOMES"
echo "The same invoice again: asked, No, nothing sent; the history says: $OUTCOMES."
echo "Screenshots: $SHOTS"
exit 0
