#!/usr/bin/env bash
# The Debian package as a site gets it: built by CPack from the build tree, unpacked into a
# temporary root (no root rights needed), then its programs run from there: orvek-rpc --help,
# and the program's start-up with no invoice under Xvfb, with its about box (F1).
# usage: package.sh BUILD-FOLDER VERSION SCREENSHOT-FOLDER
set -euo pipefail
BUILD=$1; VERSION=$2; SHOTS=$3
mkdir -p "$SHOTS"
WORK=$(mktemp -d /tmp/kestrane-package.XXXXXX)
XVFB=""; APP=""
cleanup() {
    [ -n "$APP" ] && kill "$APP" 2>/dev/null
    [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 ||
    { cat "$WORK/cpack.log" >&2; fail "cpack did not build the package"; }
DEB="$WORK/out/kestrane-upload_${VERSION}_amd64.deb"
[ -f "$DEB" ] || fail "no package $DEB: $(ls "$WORK/out")"
echo "package: $(basename "$DEB"), $(stat -c %s "$DEB") bytes"

# Control data: the build's one version, the runtime packages, the configuration file.
[ "$(dpkg-deb -f "$DEB" Version)" = "$VERSION" ] || fail "package version is not $VERSION"
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for p in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins zlib1g libstdc++6; do
    [[ ", $DEPENDS" == *", $p"* ]] || fail "Depends does not name $p: $DEPENDS"
done
dpkg-deb --ctrl-tarfile "$DEB" | tar -xO ./conffiles | grep -qx /etc/orvek/HKEY_LOCAL_MACHINE.reg ||
    fail "the settings file is not a conffile"
dpkg-deb -c "$DEB" | grep -E '^-rw-r--r-- root/root .* \./etc/orvek/HKEY_LOCAL_MACHINE\.reg$' >/dev/null ||
    fail "the settings file is not root's and readable by all"

ROOT="$WORK/root"
dpkg-deb -x "$DEB" "$ROOT"
for f in usr/bin/kestrane-upload usr/bin/orvek-rpc usr/bin/orvek-testserver \
    usr/share/kestrane-upload/pemlo.hlp usr/share/applications/kestrane-upload.desktop \
    usr/share/icons/hicolor/scalable/apps/kestrane-upload.svg \
    usr/share/man/man1/orvek-rpc.1.gz usr/share/man/man1/orvek-testserver.1.gz \
    usr/share/doc/kestrane-upload/HKEY_LOCAL_MACHINE.reg.example; do
    [ -f "$ROOT/$f" ] || fail "the package lacks /$f"
done
HIVE="$ROOT/etc/orvek/HKEY_LOCAL_MACHINE.reg"
grep -qx '"BrokerDr"="/usr/share/kestrane-upload"' "$HIVE" || fail "BrokerDr is not the help folder"
grep -qx '"orvek-server,9200"=""' "$HIVE" || fail "no default server entry"
# Installed programs look for their libraries on the system, never in the build tree.
for b in "$ROOT"/usr/bin/*; do
    if readelf -d "$b" | grep -E 'RPATH|RUNPATH' >/dev/null; then fail "$b keeps a run path"; fi
done
zcat "$ROOT/usr/share/man/man1/orvek-rpc.1.gz" | groff -man -Tutf8 -ww >/dev/null 2>"$WORK/man.err"
[ ! -s "$WORK/man.err" ] || fail "orvek-rpc.1: $(cat "$WORK/man.err")"

# A plain install below a prefix of one's own: the example settings name the help folder there,
# and nothing goes outside the prefix (no /etc).
PREFIX="$WORK/prefix with space"
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log" >&2; fail "cmake --install failed"; }
grep -qxF "\"BrokerDr\"=\"$PREFIX/share/kestrane-upload\"" \
    "$PREFIX/share/doc/kestrane-upload/HKEY_LOCAL_MACHINE.reg.example" ||
    fail "the example settings do not name $PREFIX/share/kestrane-upload"
[ -f "$PREFIX/share/kestrane-upload/pemlo.hlp" ] || fail "no help file below the prefix"
if grep -v "^$PREFIX/" "$BUILD/install_manifest.txt"; then fail "installed outside the prefix"; fi

HELP=$("$ROOT/usr/bin/orvek-rpc" --help) || fail "orvek-rpc --help failed"
[[ $HELP == *"Usage: orvek-rpc"* ]] || fail "orvek-rpc --help: $HELP"
echo "ok: orvek-rpc --help"

# The program's start-up with no invoice, on the installed settings file (a copy, as a site
# would have it at /etc/orvek).
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$HOME" "$WORK/C" && mkdir -m 700 "$XDG_RUNTIME_DIR"
cp "$HIVE" "$WORK/HKLM.reg"
export ORVEK_HKLM="$WORK/HKLM.reg" ORVEK_HKCU="$WORK/HKCU.reg" ORVEK_DRIVES="C=$WORK/C"
unset QT_QPA_PLATFORM
. "$(dirname "$0")/../support/e2e.sh"
start_xvfb 800x600x24

"$ROOT/usr/bin/kestrane-upload" &
APP=$!
WIN=$(find_window "KESTRANE UPLOAD UTILITY")
[ -n "$WIN" ] || fail "the installed program's main window did not open"
sleep 0.5
import -window root "$SHOTS/installed-start.png"
# No window manager: the pointer over the window gives it the keyboard.
xdotool mousemove --window "$WIN" 20 40
xdotool windowfocus "$WIN" 2>/dev/null || true
sleep 0.2
xdotool key F1
ABOUT=$(find_window "About kestrane-upload")
[ -n "$ABOUT" ] || fail "F1 did not open the about box"
sleep 0.5
import -window root "$SHOTS/installed-about.png"
xdotool mousemove --window "$ABOUT" 170 215 click 1
wait_for 5 window_gone "About kestrane-upload" || true
xdotool mousemove --window "$WIN" 20 40
xdotool windowfocus "$WIN" 2>/dev/null || true
sleep 0.2
xdotool key ctrl+x
wait_exit "$APP" 5 || fail "Ctrl+X did not end the installed program"
[ "$STATUS" = 0 ] || fail "the installed program exited with an error"
APP=""
echo "ok: installed program started, showed its about box and ended (screenshots in $SHOTS)"
