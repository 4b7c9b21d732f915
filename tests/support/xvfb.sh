# shellcheck shell=bash
# start_xvfb GEOMETRY: starts Xvfb on a display that it picks itself (-displayfd), so that runs
# started at the same moment never share one, and that keeps its state when its last client goes
# (-noreset), so that a script may run several programs in turn. Sets DISPLAY_NUM (":N"), exports
# DISPLAY, leaves Qt to that display (QT_QPA_PLATFORM unset) and sets XVFB (its pid); the server
# is ready when it returns (-displayfd writes the number only once it accepts clients). Fails
# when Xvfb does not start within 20 s.
#
# A window manager (openbox) runs on it, as on the users' desktops: it stacks the boxes above the
# windows they belong to, keeps stay-on-top windows up and gives new windows the focus. WM is its
# pid; it ends with the display. ORVEK_E2E_NO_WM=1 leaves the display bare.
start_xvfb() {
    local geometry=${1:-800x600x24} fifo n=""
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/xvfb-fd.XXXXXX")
    mkfifo "$fifo"
    Xvfb -displayfd 3 -noreset -screen 0 "$geometry" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    XVFB=$!
    read -r -t 20 n <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$n" ]; then
        echo "Xvfb did not start" >&2
        return 1
    fi
    DISPLAY_NUM=":$n"
    export DISPLAY=$DISPLAY_NUM
    unset QT_QPA_PLATFORM
    WM=""
    [ -n "${ORVEK_E2E_NO_WM:-}" ] || start_window_manager
}

# start_window_manager: openbox on DISPLAY, with its own configuration home, ready when it
# returns (it has claimed the screen's window manager selection). Fails after 20 s.
start_window_manager() {
    local config
    config=$(mktemp -d "${TMPDIR:-/tmp}/openbox-home.XXXXXX")
    XDG_CONFIG_HOME="$config" openbox --sm-disable >/dev/null 2>&1 &
    WM=$!
    for _ in $(seq 400); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        kill -0 "$WM" 2>/dev/null || break
        sleep 0.05
    done
    echo "the window manager did not start" >&2
    return 1
}
