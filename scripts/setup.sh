#!/bin/bash
# Installs the Debian packages that a job needs, on any current Debian:
#   scripts/setup.sh demo   the T0 demo (cmake --workflow --preset demo)
#   scripts/setup.sh test   every test (cmake --workflow --preset test)
#   scripts/setup.sh ci     everything .ci/run does (sanitizers, fuzzing,
#                           valgrind, packages, lintian, debootstrap, the
#                           node exporter, promtool, systemd-analyze,
#                           systemd-nspawn)
# Installs only what is missing; as root directly, otherwise through sudo.
set -euo pipefail

demo=(cmake g++ ninja-build nlohmann-json3-dev)
tests=("${demo[@]}" libgtest-dev libgmock-dev pkgconf scdoc gzip tzdata strace util-linux e2fsprogs passwd
       binutils python3)
ci=("${tests[@]}" clang valgrind dpkg-dev debhelper fakeroot lintian debootstrap iproute2 man-db groff file
    prometheus-node-exporter prometheus systemd systemd-container)

case ${1:-} in
    demo) packages=("${demo[@]}") ;;
    test) packages=("${tests[@]}") ;;
    ci) packages=("${ci[@]}") ;;
    *) echo "usage: scripts/setup.sh demo|test|ci" >&2; exit 2 ;;
esac

as_root=()
if [[ $(id -u) != 0 ]]; then
    command -v sudo >/dev/null || {
        echo "setup: installing packages needs root: run this as root, or install sudo" >&2
        exit 1
    }
    as_root=(sudo)
fi

missing() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "ok installed" || echo "$p"
    done
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
updated=
ensure() {
    local need
    mapfile -t need < <(missing "$@")
    ((${#need[@]})) || return 0
    if [[ -z $updated ]]; then
        "${as_root[@]}" apt-get update -qq >"$log" 2>&1 || { cat "$log" >&2; echo "setup: apt-get update failed" >&2; exit 1; }
        updated=yes
    fi
    echo "setup: installing ${need[*]}"
    if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -qq -y --no-install-recommends -o Dpkg::Use-Pty=0 "${need[@]}" >"$log" 2>&1; then
        cat "$log" >&2
        echo "setup: apt-get install failed" >&2
        exit 1
    fi
}

ensure "${packages[@]}"
# The sanitizer and fuzzer runtimes of the clang that is installed, whatever
# its version.
if [[ $1 == ci ]]; then
    ensure "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
fi
