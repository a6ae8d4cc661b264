#!/bin/sh
# Fuzzes the parsers of untrusted input (settings file, TCP command line, PGM image)
# with libFuzzer: builds the three targets with clang under AddressSanitizer and UBSan in
# build/fuzz (only the libraries they need), runs each for SECONDS (default 60) on a copy
# of the corpus in tests/fuzz/corpus, and fails on any crash, hang, leak or sanitizer
# report. Usage: scripts/fuzz.sh [SECONDS]
set -eu

seconds="${1:-60}"
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
flags="$flags -fno-omit-frame-pointer -g"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DOCU_FUZZ=ON -DOCU_BUILD_TESTS=ON -DOCU_BUILD_BENCHMARKS=OFF \
    -DOCU_WITH_GUI=OFF -DOCU_WITH_ARAVIS=OFF -DOCU_WITH_FFMPEG=OFF >/dev/null
ninja -C "$build" ocu_fuzz_settings ocu_fuzz_net_command ocu_fuzz_pgm

# The three run side by side, each for the full time: CI waits one period, not three.
pids=""
for target in settings net_command pgm; do
    # New inputs go to the work folder (first); the repository's corpus is only read.
    work="$build/corpus/$target"
    mkdir -p "$work"
    echo "fuzz: $target for ${seconds}s"
    UBSAN_OPTIONS=print_stacktrace=1 "$build/bin/ocu_fuzz_$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/$target-" "$work" "$root/tests/fuzz/corpus/$target" \
        >"$build/$target.log" 2>&1 &
    pids="$pids $target:$!"
done
status=0
for entry in $pids; do
    target=${entry%%:*}
    if wait "${entry#*:}"; then
        tail -n 12 "$build/$target.log"
    else
        cat "$build/$target.log" >&2
        echo "fuzz: $target FAILED (see $build/$target-*)" >&2
        status=1
    fi
done
exit $status
