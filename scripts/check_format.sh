#!/bin/sh
# Fails when a C++ file in the repository differs from what clang-format makes of it
# under the root .clang-format. Lists the files at fault.
set -eu
cd "$(dirname "$0")/.."
status=0
for f in $(git ls-files '*.cpp' '*.h'); do
    if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
        echo "check_format: $f is not formatted (clang-format -i $f)" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "check_format: every C++ file is formatted"
exit $status
