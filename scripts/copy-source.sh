#!/bin/bash
# Copies the source into an existing directory: the tree as it is, committed
# work and work in progress alike, from a checkout or an unpacked source
# tarball, without the version control's own files, the build directory
# build/ and any other build tree (a directory holding a CMakeCache.txt).
#   scripts/copy-source.sh DIR
set -euo pipefail
dest=$(realpath "$1")
cd "$(dirname "$0")/.."
excludes=(--exclude=./.git --exclude=./build)
while IFS= read -r -d '' tree; do
    excludes+=("--exclude=$tree")
done < <(find . \( -path ./.git -o -path ./build \) -prune -o -name CMakeCache.txt -printf '%h\0')
tar -c --anchored --no-wildcards "${excludes[@]}" . | tar -x -C "$dest"
