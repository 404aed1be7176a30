#!/bin/bash
# The T0 demo: the build's orvane-tsync-rehearse, a T0 calibration rehearsed
# on loopback against an emulated board and the motherboard emulator, the
# survey's picture kept beside the build.
#
#   scripts/demo.sh [BIN_DIR]     BIN_DIR: the build's bin/ (found if omitted)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=${1:-}
if [[ -z $bin ]]; then
    for candidate in "$here"/../build/{demo,release,dev}/bin; do
        [[ -x $candidate/orvane-tsync-rehearse ]] && { bin=$candidate; break; }
    done
fi
[[ -x ${bin:-.}/orvane-tsync-rehearse ]] ||
    { echo "demo: no orvane-tsync-rehearse in '${bin:-}': build first or give the bin directory" >&2; exit 1; }

exec "$bin/orvane-tsync-rehearse" --picture "$(cd "$bin/.." && pwd)/zerosurvey.svg"
