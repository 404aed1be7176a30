#!/bin/bash
# Builds the Debian packages (orvane-tsync, orvane-tsync-dev,
# orvane-tsync-emulator) with dpkg-buildpackage in a scratch copy of the
# source, and leaves the .deb files in OUT_DIR (default build/packages).
#   scripts/build-packages.sh [OUT_DIR]
# Equivalent to `dpkg-buildpackage -b -us -uc` at the top of the checkout,
# which leaves them in the checkout's parent directory.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$src/build/packages}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/scripts/common.sh"
check_changelog

mkdir "$work/orvane-tsync"
"$src/scripts/copy-source.sh" "$work/orvane-tsync"
(cd "$work/orvane-tsync" && quiet dpkg-buildpackage -b -us -uc)
mkdir -p "$out"
rm -f "$out"/*.deb
mv "$work"/*.deb "$out"/
ls "$out"
