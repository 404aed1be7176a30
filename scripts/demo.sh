#!/bin/bash
# The T0 demo: a T0 calibration rehearsed on loopback against an emulated
# board and the motherboard emulator. Every board program runs under
# `tsyncemu exec`, the switch that puts the emulated libtsync.so in place of
# the board's own.
#
#   scripts/demo.sh [BIN_DIR]     BIN_DIR: the build's bin/ (found if omitted)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=${1:-}
if [[ -z $bin ]]; then
    for candidate in "$here"/../build/{demo,release,dev}/bin; do
        [[ -x $candidate/zeromark ]] && { bin=$candidate; break; }
    done
fi
for program in zeromark mbemu tsyncemu brdmark brdpinmark brdflank brdoffset zerosurvey; do
    [[ -x ${bin:-.}/$program ]] || { echo "demo: no $program in '${bin:-}': build first or give the bin directory" >&2; exit 1; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-demo-XXXXXX")
mbemu_pid=
cleanup() {
    [[ -n $mbemu_pid ]] && kill "$mbemu_pid" 2>/dev/null && wait "$mbemu_pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
emulated() { "$bin/tsyncemu" exec --dir "$dir" -- "$@"; }

step "emulated board 0 in $dir, clock following the system clock"
"$bin/tsyncemu" --dir "$dir" create 0
emulated "$bin/brdmark" 0 1
emulated "$bin/brdpinmark" 0 0 1
emulated "$bin/brdflank" 0 0 1

# mbemu listening on ADDRESS:55555, for one command unless OPTIONS say
# otherwise; false when it cannot.
start_mbemu() {
    local address=$1
    shift
    "$bin/mbemu" --dir "$dir" --address "$address" --count 1 --timeout 10 "$@" >"$dir/mbemu.log" 2>&1 &
    mbemu_pid=$!
    for _ in $(seq 200); do
        grep -qs '^listening on ' "$dir/mbemu.log" && return 0
        if ! kill -0 "$mbemu_pid" 2>/dev/null; then
            wait "$mbemu_pid" || true
            mbemu_pid=
            return 1
        fi
        sleep 0.05
    done
    echo "demo: mbemu did not get ready" >&2
    exit 1
}

# mbemu on port 55555 of the first loopback address free for it: the T0
# command always goes to port 55555, and when another run holds it on
# 127.0.0.1, any other loopback address serves as well. Sets $address.
find_mbemu() {
    address=
    for candidate in 127.0.0.1 127.55.55.{1..20}; do
        if start_mbemu "$candidate" "$@"; then
            address=$candidate
            return
        fi
        echo "demo: UDP $candidate:55555 is busy ($(cat "$dir/mbemu.log")); trying another loopback address"
    done
    echo "demo: no free loopback address for port 55555" >&2
    exit 1
}

step "motherboard emulator"
find_mbemu
cat "$dir/mbemu.log"

step "zeromark $address $dir/t0"
emulated "$bin/zeromark" "$address" "$dir/t0"

wait "$mbemu_pid" || true
mbemu_pid=
step "mbemu's log"
cat "$dir/mbemu.log"

step "T0 file"
cat "$dir/t0"

# Line 1 is the board's time (UTC) shown as civil time, line 2 the PC's local
# civil time: read the first as UTC and the second in the local zone.
read -r t0_line <"$dir/t0"
pc_line=$(sed -n 2p "$dir/t0")
civil() { sed "s/_/ /; s/\\..*//" <<<"$1"; }          # date and time of day, no fraction
micros_of() { local f=${1#*.}; echo $((10#${f:0:6})); }
t0_s=$(date -u -d "$(civil "$t0_line")" +%s)
pc_s=$(date -d "$(civil "$pc_line")" +%s)
gap=$(( (t0_s - pc_s) * 1000000 + $(micros_of "$t0_line") - $(micros_of "$pc_line") ))
step "T0 instant minus PC send time: $gap microseconds"

step "brdoffset 0: the board clock against the PC clock"
emulated "$bin/brdoffset" 0

# A short survey against an mbemu that answers after 250 us, give or take
# 20 us; the picture stays beside the build.
picture=$(cd "$bin/.." && pwd)/zerosurvey.svg
shots=5
find_mbemu --count "$shots" --timeout 30 --delay 250us --jitter 20us
step "zerosurvey --shots $shots --interval 0.2 --window 200us:400us --plot $picture $address"
survey_status=0
emulated "$bin/zerosurvey" --shots "$shots" --interval 0.2 --window 200us:400us --plot "$picture" "$address" ||
    survey_status=$?
wait "$mbemu_pid" || true
mbemu_pid=
((survey_status != 1)) || { echo "demo: zerosurvey failed" >&2; exit 1; }
step "zerosurvey's exit status: $survey_status (0: every shot clean, 2: an anomalous shot)"
step "the survey's picture: $picture"
