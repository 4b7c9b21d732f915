#!/usr/bin/env bash
# The Debian packages as a site gets them: built by CPack from the build tree and checked as an
# administrator would meet them: lintian (no tag at all at -I --pedantic), the AppStream data,
# the control data, no path of the build machine in a program, the installed tree run with the
# source and build trees out of reach, and the life cycle in a root of its own (install, change
# the settings file, install again, upgrade, remove, purge). Then the programs run from an
# unpacked root: orvek-rpc --help, and the program's start-up with no invoice under Xvfb, with
# its about box (F1).
# usage: package.sh BUILD-FOLDER VERSION SCREENSHOT-FOLDER SOURCE-FOLDER
set -euo pipefail
BUILD=$(cd "$1" && pwd); VERSION=$2; SHOTS=$3; SOURCE=$(cd "$4" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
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
    { cat "$WORK/cpack.log" >&2; fail "cpack did not build the packages"; }
DEB="$WORK/out/kestrane-upload_${VERSION}_amd64.deb"
TOOLS="$WORK/out/kestrane-upload-testtools_${VERSION}_amd64.deb"
for d in "$DEB" "$TOOLS"; do
    [ -f "$d" ] || fail "no package $d: $(ls "$WORK/out")"
    echo "package: $(basename "$d"), $(stat -c %s "$d") bytes"
done

# lintian: not a single tag, pedantic and informational ones included.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/test installs it)"
lintian -I --pedantic "$DEB" "$TOOLS" >"$WORK/lintian.txt" 2>"$WORK/lintian.err" ||
    { cat "$WORK/lintian.txt" "$WORK/lintian.err" >&2; fail "lintian failed"; }
if grep -E '^[EWIPX]: ' "$WORK/lintian.txt" >&2; then fail "lintian reports the tags above"; fi
echo "ok: lintian -I --pedantic reports nothing"

# Control data: the build's one version, the runtime packages, the configuration file, the
# purge script; the test tools need no Qt.
for d in "$DEB" "$TOOLS"; do
    [ "$(dpkg-deb -f "$d" Version)" = "$VERSION" ] || fail "$(basename "$d"): version is not $VERSION"
done
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for p in libqt6widgets6 libqt6gui6 libqt6network6 libqt6core6 libqt6sql6-sqlite qt6-qpa-plugins \
    zlib1g libstdc++6; do
    [[ ", $DEPENDS" == *", $p"* ]] || fail "Depends does not name $p: $DEPENDS"
done
# The README names the runtime packages of Qt and zlib that the program needs.
for p in $(grep -oE 'libqt6[a-z0-9-]*|qt6-qpa-plugins|zlib1g' <<<"$DEPENDS"); do
    grep -q "\`$p\`" "$SOURCE/README.md" || fail "the README does not name the runtime package $p"
done
[[ $(dpkg-deb -f "$TOOLS" Depends) != *qt6* ]] || fail "the test tools depend on Qt"
dpkg-deb --ctrl-tarfile "$DEB" | tar -xO ./conffiles | grep -qx /etc/orvek/HKEY_LOCAL_MACHINE.reg ||
    fail "the settings file is not a conffile"
dpkg-deb -c "$DEB" | grep -E '^-rw-r--r-- root/root .* \./etc/orvek/HKEY_LOCAL_MACHINE\.reg$' >/dev/null ||
    fail "the settings file is not root's and readable by all"

ROOT="$WORK/root"
dpkg-deb -x "$DEB" "$ROOT"
dpkg-deb -x "$TOOLS" "$ROOT"
for f in usr/bin/kestrane-upload usr/bin/orvek-rpc usr/bin/orvek-testserver usr/bin/orvek-authproxy \
    usr/share/kestrane-upload/pemlo.hlp usr/share/applications/kestrane-upload.desktop \
    usr/share/icons/hicolor/scalable/apps/kestrane-upload.svg \
    usr/share/metainfo/example.kestrane.KestraneUpload.metainfo.xml \
    usr/share/bash-completion/completions/orvek-rpc \
    usr/share/kestrane-upload-testtools/demo-site.ini \
    usr/share/doc/kestrane-upload/HKEY_LOCAL_MACHINE.reg.example \
    usr/share/doc/kestrane-upload/copyright usr/share/doc/kestrane-upload/changelog.gz \
    usr/share/doc/kestrane-upload-testtools/copyright \
    usr/share/doc/kestrane-upload-testtools/changelog.gz; do
    [ -f "$ROOT/$f" ] || fail "the packages lack /$f"
done
# Each package holds its own files only: no demo codes on a workstation.
if dpkg-deb -c "$DEB" | grep -E 'orvek-testserver|orvek-authproxy|demo-site'; then
    fail "kestrane-upload holds test tools"
fi
for page in kestrane-upload orvek-rpc orvek-testserver orvek-authproxy; do
    man="$ROOT/usr/share/man/man1/$page.1.gz"
    [ -f "$man" ] || fail "no manual page $page(1)"
    zcat "$man" | head -1 | grep -qF "\"Kestrane Upload $VERSION\"" || fail "$page(1) has no version"
    zcat "$man" | head -1 | grep -qE '"[0-9]{4}-[0-9]{2}-[0-9]{2}"' || fail "$page(1) has no date"
    zcat "$man" | groff -man -Tutf8 -ww >/dev/null 2>"$WORK/man.err"
    [ ! -s "$WORK/man.err" ] || fail "$page.1: $(cat "$WORK/man.err")"
done
for section in SYNOPSIS OPTIONS; do
    zcat "$ROOT/usr/share/man/man1/orvek-authproxy.1.gz" | grep -qx ".SH $section" ||
        fail "orvek-authproxy(1) has no $section"
done
command -v appstreamcli >/dev/null || fail "appstreamcli is not installed (scripts/test installs it)"
appstreamcli validate --no-net "$ROOT/usr/share/metainfo/example.kestrane.KestraneUpload.metainfo.xml" \
    >"$WORK/appstream.txt" 2>&1 || { cat "$WORK/appstream.txt" >&2; fail "the AppStream data is not valid"; }
echo "ok: AppStream data valid"
bash -c ". '$ROOT/usr/share/bash-completion/completions/orvek-rpc'
    COMP_WORDS=(orvek-rpc --rpc); COMP_CWORD=1; _orvek_rpc; [ \"\${COMPREPLY[*]}\" = --rpc-version ]" ||
    fail "the bash completion does not complete --rpc to --rpc-version"
HIVE="$ROOT/etc/orvek/HKEY_LOCAL_MACHINE.reg"
grep -qx '"BrokerDr"="/usr/share/kestrane-upload"' "$HIVE" || fail "BrokerDr is not the help folder"
grep -qx '"orvek-server,9200"=""' "$HIVE" || fail "no default server entry"
# Installed programs look for their libraries on the system, never in the build tree, and hold
# no path of the build machine.
for b in "$ROOT"/usr/bin/*; do
    if readelf -d "$b" | grep -E 'RPATH|RUNPATH' >/dev/null; then fail "$b keeps a run path"; fi
    for tree in "$SOURCE" "$BUILD"; do
        if grep -qaF "$tree" "$b"; then fail "$(basename "$b") holds the path $tree"; fi
    done
done
echo "ok: no build path in the programs"

# The installed tree with the source and build trees out of reach (a mount namespace lays empty
# folders over them): the stand-in server finds its demo site below the prefix, and orvek-rpc
# signs on to it with the demo codes.
HIDE=()
if unshare --mount true 2>/dev/null; then
    # The build folder first: it may lie inside the source folder.
    HIDE=(unshare --mount sh -c 'mount -t tmpfs none "$1" && mount -t tmpfs none "$2" && shift 2 &&
        exec "$@"' sh "$BUILD" "$SOURCE")
else
    echo "(no mount namespace here: the trees stay in reach)" >&2
fi
# unshare and sh exec the program: $! is the server itself.
"${HIDE[@]}" "$ROOT/usr/bin/orvek-testserver" --port=0 --port-file "$WORK/port" --quiet &
SERVER=$!
for _ in $(seq 200); do [ -s "$WORK/port" ] && break; sleep 0.05; done
[ -s "$WORK/port" ] || { kill "$SERVER"; fail "the installed orvek-testserver did not start: no demo site?"; }
INFO=$(ORVEK_HKLM="$WORK/rpc-hklm.reg" ORVEK_HKCU="$WORK/rpc-hkcu.reg" "${HIDE[@]}" \
    "$ROOT/usr/bin/orvek-rpc" --server 127.0.0.1 --port "$(cat "$WORK/port")" "KQN GET USER INFO" \
    <<<"DEMO1234;UPLOAD99") || { kill "$SERVER"; fail "the installed orvek-rpc could not sign on to the demo site"; }
kill "$SERVER"
wait "$SERVER" || fail "the installed orvek-testserver ended with an error"
[ -n "$INFO" ] || fail "orvek-rpc printed nothing"
echo "ok: the installed tree runs with the source and build trees out of reach"

# The life cycle, in a root of its own: dpkg runs the maintainer scripts outside a chroot
# with DPKG_ROOT set.
LIFE="$WORK/life"
mkdir -p "$LIFE/var/lib/dpkg/info" "$LIFE/var/lib/dpkg/updates"
touch "$LIFE/var/lib/dpkg/status" "$LIFE/var/lib/dpkg/available"
life_dpkg() {
    dpkg --root="$LIFE" --force-script-chrootless --force-depends --force-not-root \
        --log=/dev/null "$@" </dev/null >>"$WORK/dpkg.log" 2>&1 ||
        { cat "$WORK/dpkg.log" >&2; fail "dpkg $*"; }
}
CONF="$LIFE/etc/orvek/HKEY_LOCAL_MACHINE.reg"
life_dpkg -i "$DEB" "$TOOLS"
printf '\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker\\Servers]\n"central.site,9201"=""\n' >>"$CONF"
cp "$CONF" "$WORK/admin.reg"
life_dpkg -i "$DEB" "$TOOLS"
cmp -s "$CONF" "$WORK/admin.reg" || fail "installing again changed the administrator's settings"
# A higher version, built here from this one.
NEXT="$VERSION+1"
dpkg-deb -R "$DEB" "$WORK/next"
sed -i "s/^Version: .*/Version: $NEXT/" "$WORK/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$WORK/next" "$WORK/next.deb" >/dev/null
life_dpkg -i "$WORK/next.deb"
cmp -s "$CONF" "$WORK/admin.reg" || fail "the upgrade changed the administrator's settings"
if grep -E "Configuration file|\\*\\*\\*" "$WORK/dpkg.log" >&2; then fail "dpkg asked about the settings file"; fi
if ls "$LIFE/etc/orvek" | grep -E 'dpkg-(dist|new|old)' >&2; then fail "dpkg left another settings file"; fi
[ "$(dpkg-query --admindir="$LIFE/var/lib/dpkg" -W -f='${Version}' kestrane-upload)" = "$NEXT" ] ||
    fail "the upgrade did not install $NEXT"
# Remove: the programs go, the site's settings stay. Purge: nothing of ours is left, a lock file
# that an earlier version left beside the settings included.
life_dpkg -r kestrane-upload kestrane-upload-testtools
[ ! -e "$LIFE/usr/bin/kestrane-upload" ] || fail "remove left the program"
cmp -s "$CONF" "$WORK/admin.reg" || fail "remove did not keep the administrator's settings"
touch "$LIFE/etc/orvek/HKEY_LOCAL_MACHINE.reg.lock"
life_dpkg -P kestrane-upload kestrane-upload-testtools
LEFT=$(cd "$LIFE" && find . -mindepth 1 -not -path './var' -not -path './var/*')
[ -z "$LEFT" ] || fail "purge left: $LEFT"
echo "ok: install, install again, upgrade to $NEXT, remove and purge keep the settings and leave nothing"

# A plain install below a prefix of one's own: the example settings name the help folder there,
# the demo site lies below it, and nothing goes outside the prefix (no /etc).
PREFIX="$WORK/prefix with space"
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log" >&2; fail "cmake --install failed"; }
grep -qxF "\"BrokerDr\"=\"$PREFIX/share/kestrane-upload\"" \
    "$PREFIX/share/doc/kestrane-upload/HKEY_LOCAL_MACHINE.reg.example" ||
    fail "the example settings do not name $PREFIX/share/kestrane-upload"
[ -f "$PREFIX/share/kestrane-upload/pemlo.hlp" ] || fail "no help file below the prefix"
[ -f "$PREFIX/share/kestrane-upload-testtools/demo-site.ini" ] || fail "no demo site below the prefix"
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
. "$HERE/../support/e2e.sh"
start_xvfb 800x600x24

"$ROOT/usr/bin/kestrane-upload" &
APP=$!
focus_window "KESTRANE UPLOAD UTILITY" 20 40
import -window root "$SHOTS/installed-start.png"
xdotool key F1
focus_window "About kestrane-upload"
import -window root "$SHOTS/installed-about.png"
xdotool key Escape
wait_for 5 window_gone "About kestrane-upload" || fail "the about box did not close"
focus_window "KESTRANE UPLOAD UTILITY" 20 40
xdotool key ctrl+x
wait_exit "$APP" 5 || fail "Ctrl+X did not end the installed program"
[ "$STATUS" = 0 ] || fail "the installed program exited with an error"
APP=""
cmp -s "$HIVE" "$WORK/HKLM.reg" || fail "the program changed the packaged settings file"
[ ! -e "$WORK/HKLM.reg.lock" ] || fail "the program left a lock file beside the settings"
echo "ok: installed program started, showed its about box and ended (screenshots in $SHOTS)"
