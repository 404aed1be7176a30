#!/bin/bash
# Runs the test suite of a build with every program it starts under valgrind
# memcheck (scripts/vg), then the in-process library tests themselves under
# valgrind. Memory errors, definite leaks and leaked descriptors fail.
#   scripts/valgrind-tests.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
export ORVANE_VG_REPORT=$build/valgrind-report.txt
rm -f "$ORVANE_VG_REPORT"

# Programs under valgrind, through the tests that run them. Left out: the
# long sweep and the fuzz replays, run optimised and with sanitizers
# elsewhere; the fault sweeps and the tests that change the machine or its
# clock state, which run the same programs' paths again many times over
# (the sanitizers' run has them all), for a CI well inside its time.
ORVANE_TEST_WRAPPER=$here/vg ctest --test-dir "$build" -j2 --timeout 900 --output-on-failure \
    -LE 'long|fuzz|reliability|machine|serial'

# The libraries in-process, with their own tests.
for t in core_test brdlink_test brdlink_c_api_test emulator_test; do
    "$here/vg" "$build/bin/$t" --gtest_brief=1
done

if [[ -s $ORVANE_VG_REPORT ]]; then
    cat "$ORVANE_VG_REPORT" >&2
    exit 1
fi
echo "valgrind-tests: no findings"
