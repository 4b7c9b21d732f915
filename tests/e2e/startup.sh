#!/usr/bin/env bash
# End to end: the real program under Xvfb on a temporary drive C:, for the cases where the window
# opens (no invoice, wrong length, failed check). Each case keeps a screenshot in the build tree,
# checks what happened to the file, and ends the program with Ctrl+X as a user would.
# usage: startup.sh PROGRAM SAMPLE-PROGRAM SCREENSHOT-FOLDER
set -euo pipefail
BIN=$1; SAMPLE=$2; SHOTS=$3
mkdir -p "$SHOTS"
WORK=$(mktemp -d /tmp/kestrane-e2e.XXXXXX)
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
export ORVEK_HKLM="$WORK/HKLM.reg" ORVEK_HKCU="$WORK/HKCU.reg"
unset QT_QPA_PLATFORM

. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb 800x600x24
APP=""
cleanup() { [ -n "$APP" ] && kill "$APP" 2>/dev/null; kill "$XVFB" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# run_case NAME FILE-NAME-OR-EMPTY EXPECT(kept|deleted|none)
run_case() {
    local name=$1 file=$2 expect=$3
    local drive="$WORK/$name"
    mkdir -p "$drive"
    [ -n "$file" ] && "$SAMPLE" > "$drive/$file"
    ORVEK_DRIVES="C=$drive" "$BIN" &
    APP=$!
    local win=""
    for _ in $(seq 200); do
        win=$(xdotool search --onlyvisible --name "KESTRANE UPLOAD UTILITY" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
        sleep 0.05
    done
    [ -n "$win" ] || fail "$name: the main window did not open"
    sleep 0.5
    import -window root "$SHOTS/$name.png"
    case $expect in
        kept) [ -f "$drive/$file" ] || fail "$name: the file should have stayed" ;;
        deleted) [ ! -e "$drive/$file" ] || fail "$name: the file should have been deleted" ;;
    esac
    # No window manager: the pointer over the window gives it the keyboard.
    xdotool mousemove --window "$win" 20 40
    xdotool windowfocus "$win" 2>/dev/null || true
    sleep 0.2
    xdotool key ctrl+x
    for _ in $(seq 100); do kill -0 "$APP" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$APP" 2>/dev/null; then fail "$name: Ctrl+X did not end the program"; fi
    wait "$APP" || fail "$name: the program exited with an error"
    APP=""
    echo "ok: $name (screenshot $SHOTS/$name.png)"
}

run_case not-found "" none
run_case wrong-length '2004123456789$RTQ349AV.DAT' kept
run_case failed-check '20041234567891$RTQ349FV.DAT' deleted
