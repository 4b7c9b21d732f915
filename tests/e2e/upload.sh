#!/usr/bin/env bash
# End to end, the main job: the real program on a temporary drive C: holding the passing sample
# invoice, the orvek-testserver program as the server, a server list that names it, the real
# Connect To dialog and sign-on window. Under Xvfb it is driven with xdotool as a person would
# (a screenshot of each step is kept, and the main window must never show); with
# ORVEK_UPLOAD_INTERACTIVE=1 the person at the display does it. Either way the invoice that the
# server stored must equal the original byte for byte, and the file must be gone.
# usage: upload.sh PROGRAM SAMPLE-PROGRAM TESTSERVER SITE-FILE SCREENSHOT-FOLDER
set -euo pipefail
BIN=$1; SAMPLE=$2; SERVER_BIN=$3; SITE=$4; SHOTS=$5
INTERACTIVE=${ORVEK_UPLOAD_INTERACTIVE:-}
mkdir -p "$SHOTS"
rm -f "$SHOTS"/upload-*.png
WORK=$(mktemp -d /tmp/kestrane-upload.XXXXXX)
mkdir -p "$WORK/C" "$WORK/home" "$WORK/uploads"
mkdir -m 700 "$WORK/run"
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run"
export ORVEK_DRIVES="C=$WORK/C" ORVEK_HKLM="$WORK/HKEY_LOCAL_MACHINE.reg" ORVEK_HKCU="$WORK/HKEY_CURRENT_USER.reg"

APP="" XVFB="" SERVER=""
cleanup() {
    for p in $APP $SERVER $XVFB; do kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    [ -z "$INTERACTIVE" ] && import -window root "$SHOTS/upload-failure.png" 2>/dev/null || true
    echo "FAIL: $*" >&2
    exit 1
}

if [ -z "$INTERACTIVE" ]; then
    unset QT_QPA_PLATFORM
    . "$(dirname "$0")/../support/xvfb.sh"
    start_xvfb 800x600x24
fi

# The stand-in server on a port the system picks, and the settings that name it.
"$SERVER_BIN" --port 0 --port-file "$WORK/port" --site "$SITE" --out "$WORK/uploads" --quiet &
SERVER=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
[ -s "$WORK/port" ] || fail "the stand-in server did not start"
PORT=$(cat "$WORK/port")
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
    # Waits for a visible window with this exact title and gives it the keyboard (no window
    # manager: the pointer over the window does); the main window must not be showing.
    focus_window() {
        local win=""
        for _ in $(seq 300); do
            win=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1) && [ -n "$win" ] && break
            kill -0 "$APP" 2>/dev/null || fail "the program ended before \"$1\" opened"
            sleep 0.05
        done
        [ -n "$win" ] || fail "the window \"$1\" did not open"
        if xdotool search --onlyvisible --name "^KESTRANE UPLOAD UTILITY\$" >/dev/null 2>&1; then
            fail "the main window shows during the upload"
        fi
        xdotool mousemove --window "$win" 8 8
        xdotool windowfocus "$win" 2>/dev/null || true
        sleep 0.4
    }
    shot() {
        step=$((step + 1))
        import -window root "$SHOTS/upload-$step-$1.png"
        echo "  step $step: $1 ($SHOTS/upload-$step-$1.png)"
    }
    focus_window "Connect To"
    shot connect-to
    xdotool key Return
    focus_window "ORVEK Sign-on"
    xdotool type --delay 20 "DEMO1234"; xdotool key Tab; xdotool type --delay 20 "UPLOAD99"
    shot sign-on
    xdotool key Return
    focus_window "Signon Message"
    shot sign-on-message
    xdotool key Return
    focus_window "KESTRANE UPLOAD"
    shot transferred
    xdotool key Return
    for _ in $(seq 200); do kill -0 "$APP" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$APP" 2>/dev/null && fail "the program did not end after the upload"
    status=0
    wait "$APP" || status=$?
    APP=""
    [ "$status" = 0 ] || fail "the program exited with status $status"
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
[ -z "$INTERACTIVE" ] && echo "Screenshots: $SHOTS"
exit 0
