#!/bin/bash
# Run by ctest after the tests (CTestCustom.cmake): lists every test that
# skipped, with the reason it gave, from the log ctest keeps of the run
# (once, however often a repeated run skipped it).
#   list-skips.sh BUILD_DIR
set -uo pipefail
log=$1/Testing/Temporary/LastTest.log
# While ctest runs, the log of this run is still the .tmp beside the last one.
[[ -f $log.tmp ]] && log=$log.tmp
[[ -f $log ]] || exit 0
awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reason = ""; inside = 0; next }
    / Skipped$/ && name != "" { inside = 1; next }
    /^\[  SKIPPED \] / && inside { if (!(name in seen)) { seen[name]; skips[++n] = name ": " reason }; inside = 0; next }
    inside && NF { reason = reason (reason == "" ? "" : " ") $0 }
    END {
        if (n == 0) exit
        printf "\n%d skipped test%s, and why:\n", n, n == 1 ? "" : "s"
        for (i = 1; i <= n; ++i) printf "  %s\n", skips[i]
    }' "$log"
exit 0
