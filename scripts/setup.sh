#!/bin/sh
# Installs every Debian package Ocumetra needs to build, test and run.
# Non-interactive and idempotent: when everything is present it neither
# refreshes the package lists nor touches the network.
set -eu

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
xdotool"

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing="$missing $p"
done

if [ -z "$missing" ]; then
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
