# shellcheck shell=bash
# start_xvfb GEOMETRY: starts Xvfb on a display that it picks itself (-displayfd), so that runs
# started at the same moment never share one, and that keeps its state when its last client goes
# (-noreset), so that a script may run several programs in turn. Sets DISPLAY_NUM (":N"), exports
# DISPLAY, leaves Qt to that display (QT_QPA_PLATFORM unset) and sets XVFB (its pid); the server
# is ready when it returns (-displayfd writes the number only once it accepts clients). Fails
# when Xvfb does not start within 20 s.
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
}
