#!/bin/sh
# Starts the tracker on its built-in simulated camera: the GUI when a display is
# available, otherwise the headless runner printing its live status until Ctrl-C.
set -eu
bin=${1:-build/release}/bin
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/ocumetra" ]; then
    exec "$bin/ocumetra"
fi
if [ -x "$bin/ocumetra-headless" ]; then
    # The simulated camera is always the last in the list.
    count=$("$bin/ocumetra-headless" --list-cameras | wc -l)
    exec "$bin/ocumetra-headless" --camera $((count - 1))
fi
echo "run: no tracker program was built in $bin" >&2
exit 1
