#!/bin/bash
# The cost of one board monitor check (brdoffset --metrics) as the T0 record
# grows: an emulated board, T0 records of 10 and 10,000 runs, each check
# after an earlier one (as the timer runs them), timed by hyperfine
# (Debian's package), the two alternating.
#   bench/metrics-check.sh BUILD_DIR     (a release build: build/release)
set -euo pipefail
build=$(realpath "$1")
command -v hyperfine >/dev/null || { echo "metrics-check: needs hyperfine (apt install hyperfine)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/tsyncemu" --dir "$work" create 0 >/dev/null

# One run of the record, as zeromark appends it.
line='{"time_ns": 1796990400226874113, "time": "2026-12-11T12:00:00.226874113Z", "user": "alice", "uid": 1001, "host": "daq-pc", "emulated": false, "version": "1.1-0", "address": "192.168.1.101", "file": "/home/alice/.orvane_t0", "status": 0, "outcome": "dated", "error": null, "t0_ns": 1796990400123456789, "t0": "2026-12-11T12:00:00.123456789Z", "t0_uncertainty_ns": 1, "sync": true, "board": {"year": 2026, "day_of_year": 345, "hour": 12, "minute": 0, "second": 0, "nanoseconds": 123456789, "sync": 1}, "stale": 0, "pc_ns": 1796990400123190204, "pc": "2026-12-11T12:00:00.123190204Z", "tx_ns": 1796990400123204031, "tx": "2026-12-11T12:00:00.123204031Z", "pc_uncertainty_ns": 13827, "offset_ns": -1210, "uncertainty_ns": 3275, "latency_ns": 253968}'
check() { echo "env ORVANE_T0_RECORD=$work/$1.jsonl $build/bin/tsyncemu exec --dir $work -- $build/bin/brdoffset --metrics $work/$1.prom 0"; }
for runs in 10 10000; do
    (set +o pipefail; yes "$line" | head -n "$runs") >"$work/$runs.jsonl"
    sh -c "$(check "$runs")" >/dev/null # the earlier check, which counted them
done
hyperfine -N --warmup 3 --runs 40 --output null -n "10 runs" "$(check 10)" -n "10,000 runs" "$(check 10000)"
