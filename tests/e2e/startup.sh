#!/usr/bin/env bash
# End to end: the real program under Xvfb on a temporary drive C:, for the cases where the window
# opens (no invoice, wrong length, failed check). Each case keeps a screenshot in the build tree,
# checks what happened to the file, and ends the program with Ctrl+X as a user would.
# usage: startup.sh PROGRAM SAMPLE-PROGRAM SCREENSHOT-FOLDER
set -euo pipefail
BIN=$1; SAMPLE=$2; SHOTS=$3
mkdir -p "$SHOTS"
. "$(dirname "$0")/../support/e2e.sh"
e2e_workspace kestrane-e2e
start_xvfb 800x600x24

# run_case NAME FILE-NAME-OR-EMPTY EXPECT(kept|deleted|none)
run_case() {
    local name=$1 file=$2 expect=$3
    local drive="$WORK/$name"
    mkdir -p "$drive"
    [ -n "$file" ] && "$SAMPLE" > "$drive/$file"
    ORVEK_DRIVES="C=$drive" "$BIN" &
    APP=$!
    [ -n "$(find_window "KESTRANE UPLOAD UTILITY")" ] || fail "$name: the main window did not open"
    focus_window "KESTRANE UPLOAD UTILITY" 20 40
    import -window root "$SHOTS/$name.png"
    [ "$name" != not-found ] || desktop_identity
    case $expect in
        kept) [ -f "$drive/$file" ] || fail "$name: the file should have stayed" ;;
        deleted) [ ! -e "$drive/$file" ] || fail "$name: the file should have been deleted" ;;
    esac
    xdotool key ctrl+x
    wait_exit "$APP" 5 || fail "$name: Ctrl+X did not end the program"
    [ "$STATUS" = 0 ] || fail "$name: the program exited with an error"
    APP=""
    echo "ok: $name (screenshot $SHOTS/$name.png)"
}

# The launcher finds the program's windows by the desktop entry's window class, and they carry
# the product's icon.
desktop_identity() {
    local class
    class=$(sed -n 's/^StartupWMClass=//p' "$(dirname "$0")/../../packaging/kestrane-upload.desktop")
    [ -n "$class" ] || fail "the desktop entry names no StartupWMClass"
    xprop -id "$WIN" WM_CLASS | grep -q "\"$class\"" ||
        fail "the main window's class ($(xprop -id "$WIN" WM_CLASS)) is not \"$class\""
    xprop -id "$WIN" _NET_WM_ICON | grep -q "Icon (" || fail "the main window has no icon"
}

run_case not-found "" none
run_case wrong-length '2004123456789$RTQ349AV.DAT' kept
run_case failed-check '20041234567891$RTQ349FV.DAT' deleted
