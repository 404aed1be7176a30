#!/bin/bash
# The whole suite as an ordinary user: a copy of the source built by that
# user in a directory of its own; tests that need root skip and ctest lists
# them with their reasons. Run as root (it starts the user's build).
#   scripts/test-as-user.sh [USER]      default: nobody
set -euo pipefail
user=${1:-nobody}
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/scripts/common.sh"
[[ $(id -u) == 0 ]] || fail "run as root; an ordinary user just runs the README's test command"
group=$(id -gn "$user")

work=$(mktemp -d /var/tmp/orvane-user-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/tmp"
"$src/scripts/copy-source.sh" "$work/src"
chown -R "$user:$group" "$work"
chmod 700 "$work"

as_user() {
    setpriv --reuid="$user" --regid="$group" --clear-groups --reset-env -- \
        env HOME="$work" TMPDIR="$work/tmp" CI="${CI:-}" PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
quiet as_user cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_WERROR=ON
quiet as_user cmake --build "$work/build" -j2
as_user ctest --test-dir "$work/build" -j2 -LE long --output-on-failure | tail -n 40
