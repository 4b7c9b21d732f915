#!/usr/bin/env bash
# End to end, the program as users meet it on a desktop (a window manager, accented folder names,
# a server whose texts hold markup, a slow link): the program is copied into a folder named
# "Programme für die Apotheke" and drive C: is a folder named "Jürgen".
#   refused:  a user who may not upload; the refusal's reason in the main window, the server's
#             markup shown as text.
#   about:    no invoice: the about box of the copied program, the search's accented folders.
#   long:     a long upload over a slow link shows "Sending Invoice", gone before the closing box;
#             the server stores the invoice byte for byte.
# Screenshots of each step are kept: look at them.
# usage: desktop.sh PROGRAM SAMPLE-PROGRAM TESTSERVER SITE-FILE SCREENSHOT-FOLDER
set -euo pipefail
BIN=$1; SAMPLE=$2; SERVER_BIN=$3; SITE=$4; SHOTS=$5
mkdir -p "$SHOTS"
rm -f "$SHOTS"/desktop-*.png
. "$(dirname "$0")/../support/e2e.sh"
e2e_workspace kestrane-desktop

fail() {
    import -window root "$SHOTS/desktop-failure.png" 2>/dev/null || true
    echo "FAIL: $* (screenshot $SHOTS/desktop-failure.png)" >&2
    exit 1
}
shot() {
    import -window root "$SHOTS/desktop-$1.png"
    echo "  screenshot $SHOTS/desktop-$1.png"
}

start_xvfb 800x600x24

# The program where a user might keep it, and drive C: with an accented name (UTF-8 names).
PROGRAM_DIR="$WORK/Programme für die Apotheke"
C="$WORK/Jürgen"
mkdir -p "$PROGRAM_DIR" "$C/März" "$WORK/uploads"
cp "$BIN" "$PROGRAM_DIR/kestrane-upload"
export ORVEK_DRIVES="C=$C"

# The demo site with markup in the server's name and in the intro text.
sed -e 's|^server-name = .*|server-name = <font size=7>BIG</font>|' \
    -e 's|^intro = Welcome to the ORVEK demonstration server.|intro = Welcome to <b>the ORVEK</b> demonstration <a href='"'"'file:///etc/passwd'"'"'>server</a>.|' \
    "$SITE" >"$WORK/site.ini"
grep -q '<font size=7>' "$WORK/site.ini" || fail "the site file was not changed"

settings() {
    printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"Server"="127.0.0.1"\r\n"ListenerPort"="%s"\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker\\Servers]\r\n"127.0.0.1,%s"=""\r\n' \
        "$PORT" "$PORT" >"$ORVEK_HKLM"
}

# The integrity value of a file of this many bytes: size plus its root, in hexadecimal.
check_value() { awk -v s="$1" 'BEGIN { r = sprintf("%5.4f", sqrt(s)); split(r, a, "."); printf "%X", s + a[1] }'; }

# --- refused ---------------------------------------------------------------------------------
start_server "$SERVER_BIN" --site "$WORK/site.ini" --out "$WORK/uploads" --quiet
settings
INVOICE='20041234567891$RTQ349AV.DAT'
"$SAMPLE" >"$C/$INVOICE"
"$PROGRAM_DIR/kestrane-upload" &
APP=$!
focus_window "Connect To"
xdotool key Return
focus_window "ORVEK Sign-on"
shot refused-1-markup-as-text
type_two_fields "VIEWER01" "VIEWER02"
xdotool key Return
focus_window "KESTRANE UPLOAD UTILITY" 20 60
shot refused-2-reason
[ -f "$C/$INVOICE" ] || fail "the refused invoice was not kept"
end_program() {
    xdotool key ctrl+x
    wait_exit "$APP" 5 || fail "Ctrl+X did not end the program"
    APP=""
    [ "$STATUS" = 0 ] || fail "the program exited with status $STATUS"
}
end_program
echo "ok: a refused upload kept its invoice (its reason and the markup as text: refused-*.png)"

# --- no invoice: the about box of the copied program, the search's folders ---------------------
rm -f "$C/$INVOICE"
"$PROGRAM_DIR/kestrane-upload" &
APP=$!
focus_window "KESTRANE UPLOAD UTILITY" 20 60
xdotool key F1
focus_window "About kestrane-upload"
shot about
xdotool key Escape
wait_for 5 window_gone "About kestrane-upload" || fail "the about box did not close"
focus_window "KESTRANE UPLOAD UTILITY" 20 60
xdotool key ctrl+f
sleep 0.3
shot search
end_program
echo "ok: the about box opened and closed; the search opened (its accented folders: search.png)"

# --- long ------------------------------------------------------------------------------------
kill "$SERVER" 2>/dev/null || true
wait "$SERVER" 2>/dev/null || true
# Every upload call takes 300 ms: 6,000 lines go in about three seconds.
start_server "$SERVER_BIN" --site "$WORK/site.ini" --out "$WORK/uploads" --quiet \
    --fault "ZRM UPLOAD=delay:300"
settings
awk 'BEGIN { for (i = 1; i <= 6000; i++) printf "IT1*%d*60*CS*16.8*DS*VN*1234567*ND*12345678901~\r\n", i }' \
    >"$WORK/long"
INVOICE="20041234567891\$RTQ$(check_value "$(stat -c %s "$WORK/long")")AV.DAT"
cp "$WORK/long" "$C/$INVOICE"
"$PROGRAM_DIR/kestrane-upload" &
APP=$!
focus_window "Connect To"
xdotool key Return
focus_window "ORVEK Sign-on"
type_two_fields "DEMO1234" "UPLOAD99"
xdotool key Return
focus_window "Signon Message"
xdotool key Return
[ -n "$(find_window "Sending Invoice")" ] || fail "the progress window did not open"
sleep 0.3
shot long-1-sending
focus_window "KESTRANE UPLOAD"
window_gone "Sending Invoice" || fail "the progress window is still up at the closing message"
shot long-2-transferred
xdotool key Return
wait_exit "$APP" 10 || fail "the program did not end after the upload"
APP=""
[ "$STATUS" = 0 ] || fail "the program exited with status $STATUS"
[ ! -e "$C/$INVOICE" ] || fail "the uploaded invoice is still on drive C:"
STORED=$(ls -t "$WORK/uploads"/upload-*.txt | head -n 1)
cmp -s "$WORK/long" "$STORED" || fail "the invoice the server stored differs from the original"
echo "ok: a long upload from an accented drive C: shows its progress, stored byte for byte"
