# shellcheck shell=bash
# start_xvfb GEOMETRY: starts Xvfb on a display that it picks itself (-displayfd), so that runs
# started at the same moment never share one. Sets DISPLAY_NUM (":N") and XVFB (its pid); the
# server is ready when it returns. Fails when Xvfb does not start within 20 seconds.
start_xvfb() {
    local geometry=${1:-800x600x24} fifo n=""
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/xvfb-fd.XXXXXX")
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    XVFB=$!
    read -r -t 20 n <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$n" ]; then
        echo "Xvfb did not start" >&2
        return 1
    fi
    DISPLAY_NUM=":$n"
}
