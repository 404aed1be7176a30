# shellcheck shell=bash
# Sourced by the build and check scripts: how they fail, and how a step
# with long output runs.

# The script's name before each message, and status 1.
fail() { echo "$(basename "$0" .sh): $*" >&2; exit 1; }

# Runs a step with its output kept aside, shown only when it fails.
quiet() {
    local log
    log=$(mktemp)
    if "$@" >"$log" 2>&1; then
        rm -f "$log"
        return
    fi
    cat "$log" >&2
    rm -f "$log"
    fail "failed: $*"
}
