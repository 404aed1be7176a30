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

# The files that an install (layout prefix: cmake --install --prefix P,
# paths below P) or the Debian packages (layout debian, paths below /)
# hold, all or one package's, one path a line: each program with its link
# and manual (cmake/programs.txt), the files of cmake/installed.txt ({etc}
# in the packages alone), and in the packages Debian's own (copyright,
# changelog, lintian overrides). A *
# in a path stands for any text (same_files).
#   installed_files prefix|debian [PACKAGE]
installed_files() {
    local layout=$1 package=${2:-} usr='' triplet='' etc='/^{etc}/d' p program
    if [[ $layout == debian ]]; then
        usr=usr/
        triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)/
        etc='s|^{etc}|etc|'
    fi
    for program in $(programs "$package"); do
        printf '%s\n' "${usr}bin/$program" "${usr}lib/orvane-tsync/bin/$program" "${usr}share/man/man1/$program.1.gz"
    done
    awk -v package="$package" '!/^#/ && NF && (package == "" || $2 == package) { print $1 }' \
        "$orvane_src/cmake/installed.txt" |
        sed -e "$etc" -e "s|^{private}|${usr}lib/orvane-tsync|" -e "s|^{include}|${usr}include/orvane-tsync|" \
            -e "s|^{pkgconfig}|${usr}lib/${triplet}pkgconfig|" -e "s|^{cmake}|${usr}lib/${triplet}cmake/brdlink|" \
            -e "s|^{lib}|${usr}lib|" -e "s|^{share}|${usr}share|" -e "s|^{units}|lib/systemd/system|" \
            -e "s|^{udev}|lib/udev/rules.d|" -e "s|^{textfile}|var/lib/prometheus/node-exporter|"
    if [[ $layout == debian ]]; then
        for p in ${package:-$(packages)}; do
            printf '%s\n' "usr/share/doc/$p/copyright" "usr/share/doc/$p/changelog.Debian.gz"
            [[ ! -f $orvane_src/debian/$p.lintian-overrides ]] || echo "usr/share/lintian/overrides/$p"
        done
    fi
}

# Fails unless the paths found (one a line) are exactly those expected (one
# a line, * for any text), saying which are missing and which are more.
#   same_files WHAT EXPECTED FOUND
same_files() {
    local what=$1 pattern path matched missing='' extra=''
    local -a patterns found
    mapfile -t patterns <<<"$2"
    mapfile -t found <<<"$3"
    for pattern in "${patterns[@]}"; do
        matched=
        for path in "${found[@]}"; do
            # shellcheck disable=SC2053 # the pattern's * is meant
            [[ $path == $pattern ]] && matched=yes && break
        done
        [[ -n $matched ]] || missing+=" $pattern"
    done
    for path in "${found[@]}"; do
        matched=
        for pattern in "${patterns[@]}"; do
            # shellcheck disable=SC2053
            [[ $path == $pattern ]] && matched=yes && break
        done
        [[ -n $matched ]] || extra+=" $path"
    done
    [[ -z $missing && -z $extra ]] || fail "$what: missing:${missing:- none}; not listed:${extra:- none}"
}

# Skips the calling script (status 0) unless it runs as root, saying what
# for; with CI set, fails instead.
#   needs_root WHAT_FOR
needs_root() {
    [[ $(id -u) == 0 ]] && return
    [[ -n ${CI:-} ]] && fail "needs root"
    echo "$(basename "$0" .sh): skipped: needs root ($1)"
    exit 0
}

# The runtime and emulator packages of this version in DEB_DIR, in the
# variables runtime and emulator; fails where they are missing.
#   lab_packages DEB_DIR
lab_packages() {
    local arch version
    arch=$(dpkg --print-architecture)
    version=$(package_version)
    runtime=$1/orvane-tsync_${version}_$arch.deb
    emulator=$1/orvane-tsync-emulator_${version}_$arch.deb
    [[ -f $runtime && -f $emulator ]] || fail "no packages in $1"
}

# A fresh root of this machine's Debian release (debootstrap, minbase, with
# man-db) at DEST, copied from one pristine root: debootstrap runs once, in
# ORVANE_ROOT_CACHE when that is set (kept between runs, shared between the
# scripts that take roots), else in SCRATCH (the caller's, removed with it).
#   fresh_root SCRATCH DEST
fresh_root() {
    local pristine=${ORVANE_ROOT_CACHE:-$1}/pristine suite
    if [[ ! -d $pristine ]]; then
        suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
        mkdir -p "$(dirname "$pristine")"
        rm -rf --one-file-system "$pristine.new"
        quiet debootstrap --variant=minbase --include=man-db "$suite" "$pristine.new" \
            "${ORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
        mv "$pristine.new" "$pristine"
    fi
    cp -a "$pristine" "$2"
}

# Runs a script in a root (chroot), with its own /proc (the loader takes
# $ORIGIN from it) in a mount namespace that dies with it. With --own-net, in
# a network namespace of its own, only loopback: no other run's port 55555.
# With --host-locks, the root's /run/lock is the machine's: a lock that a
# test there takes for a machine-wide setting is the one that runs outside
# take too.
#   in_root [--own-net] [--host-locks] ROOT SCRIPT
in_root() {
    local net=() locks=
    while [[ $1 == --* ]]; do
        case $1 in
            --own-net) net=(--net) ;;
            --host-locks) locks=/run/lock ;;
        esac
        shift
    done
    local root=$1 script=$2
    cp "$script" "$root/tmp/check.sh"
    unshare --mount --pid --fork --kill-child "${net[@]}" -- sh -c '
        mount -t proc proc "$1/proc" || exit 1
        if [ -n "$3" ]; then mkdir -p "$1/run/lock" && mount --bind "$3" "$1/run/lock" || exit 1; fi
        if [ -n "$2" ]; then ip link set lo up || exit 1; fi
        exec chroot "$1" /bin/bash -euo pipefail /tmp/check.sh' sh "$root" "${net[*]}" "$locks"
}
