#!/bin/sh
# Installs every Debian package Ocumetra needs to build, test and run.
# Non-interactive and idempotent: when everything is present it neither
# refreshes the package lists nor touches the network.
#
# Then, unless called with --packages-only (as `make run` does), the tools that only
# tests use: the BIDS validator from the npm registry, pinned, into build/tools/, so that
# the tests run offline afterwards.
set -eu
cd "$(dirname "$0")/.."
packages_only=0
[ "${1:-}" = "--packages-only" ] && packages_only=1

PACKAGES="build-essential cmake ninja-build pkgconf git make
libboost1.81-dev libboost-serialization1.81-dev libboost-thread1.81-dev libboost-filesystem1.81-dev
qt6-base-dev libgl-dev
libaravis-dev libusb-1.0-0-dev zlib1g-dev aravis-tools-cli nlohmann-json3-dev
libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth x11-utils imagemagick fonts-dejavu-core
iproute2 util-linux
libavformat-dev libavcodec-dev libavutil-dev
libcomedi-dev
python3 python3-pytest python3-yaml python3-pip
clang libclang-rt-14-dev
xdotool
nodejs"

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing="$missing $p"
done
# npm comes as its own package with Debian's Node, inside other builds of Node.
command -v npm >/dev/null 2>&1 || missing="$missing npm"

BIDS_VALIDATOR_VERSION=1.15.0
BIDS_VALIDATOR_DIR=build/tools/bids-validator
test_tools() {
    [ "$packages_only" -eq 0 ] || return 0
    if [ "$(cat "$BIDS_VALIDATOR_DIR/installed" 2>/dev/null || true)" = "$BIDS_VALIDATOR_VERSION" ] &&
        [ -x "$BIDS_VALIDATOR_DIR/node_modules/.bin/bids-validator" ]; then
        return 0
    fi
    echo "setup: installing bids-validator $BIDS_VALIDATOR_VERSION into $BIDS_VALIDATOR_DIR (tests only)"
    mkdir -p "$BIDS_VALIDATOR_DIR"
    npm install --prefix "$BIDS_VALIDATOR_DIR" --no-audit --no-fund --loglevel=error \
        "bids-validator@$BIDS_VALIDATOR_VERSION"
    echo "$BIDS_VALIDATOR_VERSION" >"$BIDS_VALIDATOR_DIR/installed"
}

if [ -z "$missing" ]; then
    test_tools
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        SUDO=sudo
    else
        echo "setup: these packages are missing and I am not root:$missing" >&2
        exit 1
    fi
else
    SUDO=
fi

echo "setup: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# libboost-dev (1.74) conflicts with 1.81; it is never named here, and
# --no-install-recommends keeps apt from reaching for it.
$SUDO apt-get install -y -q --no-install-recommends $missing
test_tools
