#!/bin/sh
# Builds the named GoogleTest executables with a sanitizer preset (tsan or asan, see
# CMakePresets.json) and runs each of them whole. A sanitizer report fails the run.
# Usage: sanitizer_tests.sh PRESET TEST_EXECUTABLE...
set -eu
cd "$(dirname "$0")/.."
preset=$1
shift
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" -j "${JOBS:-2}" --target "$@"
export QT_QPA_PLATFORM=offscreen
export OCUMETRA_COMEDI=0
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/scripts/tsan.supp ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
fi
for t in "$@"; do
    echo "== $preset: $t"
    "build/$preset/bin/$t" --gtest_brief=1
done
echo "sanitizer_tests: $preset clean on $*"
