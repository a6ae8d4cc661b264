#!/bin/sh
# Runs every test of a build. Qt runs offscreen; Aravis's GigE Vision discovery stays
# off unless OCUMETRA_GIGE=1, so tests never broadcast.
set -eu
build_dir=${1:-build/release}
jobs=${2:-2}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export OCUMETRA_COMEDI=${OCUMETRA_COMEDI:-0} # tests drive the simulated board, never a real one
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
fi
exec ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
