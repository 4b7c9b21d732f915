# Shared by scripts/test and scripts/demo: installs what the build needs and builds a preset.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

ORVEK_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libqt6sql6-sqlite
    libsqlite3-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev clang-format
    clang libclang-rt-14-dev fonts-liberation2 xvfb xauth xdotool openbox x11-apps x11-utils
    imagemagick procps iproute2 lintian appstream groff-base util-linux)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
        echo "need root rights to run: $*" >&2; return 1; fi
}

ensure_packages() {
    local missing=()
    for p in "${ORVEK_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# build_preset PRESET [TARGET...]: configures and builds (everything when no target is named).
build_preset() {
    local preset=$1; shift
    cmake --preset "$preset" -S "$ROOT" >/dev/null
    if [ $# -gt 0 ]; then
        cmake --build --preset "$preset" -j "$(nproc)" --target "$@"
    else
        cmake --build --preset "$preset" -j "$(nproc)"
    fi
}
