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

# The source tree the scripts belong to.
orvane_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The version, as the top CMakeLists.txt defines it: the project VERSION
# (pkgabout -n), and with ORVANE_RELEASE the packages' version (1.1-0).
upstream_version() {
    sed -n 's/^project(orvane-tsync VERSION \([0-9.]*\)[ )].*/\1/p' "$orvane_src/CMakeLists.txt" | grep . \
        || fail "no project VERSION in CMakeLists.txt"
}
package_version() {
    local release
    release=$(sed -n 's/^set(ORVANE_RELEASE \([0-9]*\)).*/\1/p' "$orvane_src/CMakeLists.txt")
    [[ -n $release ]] || fail "no ORVANE_RELEASE in CMakeLists.txt"
    echo "$(upstream_version)-$release"
}

# Fails unless debian/changelog's latest entry has that version.
check_changelog() {
    local version changelog
    version=$(package_version)
    changelog=$(sed -n '1s/^orvane-tsync (\([^)]*\)).*/\1/p' "$orvane_src/debian/changelog")
    [[ $changelog == "$version" ]] || fail "debian/changelog is at '$changelog', CMakeLists.txt at $version: add an entry"
}

# The programs (cmake/programs.txt), all or those of one package.
#   programs [PACKAGE]
programs() {
    awk -v package="${1:-}" '!/^#/ && NF && (package == "" || $2 == package) { print $1 }' \
        "$orvane_src/cmake/programs.txt"
}

# The package holding a program.
package_of() {
    awk -v program="$1" '!/^#/ && $1 == program { print $2 }' "$orvane_src/cmake/programs.txt"
}

# The Debian packages (debian/control).
packages() { sed -n 's/^Package: *//p' "$orvane_src/debian/control"; }
