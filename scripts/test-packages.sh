#!/bin/bash
# Checks the Debian packages that scripts/build-packages.sh made: the three
# packages and their control fields, what each holds and where, and lintian
# with no error and no warning (overrides in the packages, each with its
# reason, are the only exceptions).
#   scripts/test-packages.sh DEB_DIR
set -euo pipefail
debs=$(realpath "$1")
. "$(dirname "$0")/common.sh"
arch=$(dpkg --print-architecture)

check_changelog
version=$(package_version)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb() { echo "${1}_${version}_$arch.deb"; }

mapfile -t found < <(cd "$debs" && ls -- *.deb | LC_ALL=C sort)
mapfile -t expected < <(for package in $(packages); do deb "$package"; done | LC_ALL=C sort)
[[ ${found[*]} == "${expected[*]}" ]] || fail "packages: ${found[*]}, expected ${expected[*]}"

for d in "${expected[@]}"; do
    for field in Maintainer Description Depends; do
        [[ -n $(dpkg-deb -f "$debs/$d" "$field") ]] || fail "$d: no $field"
    done
done
[[ $(dpkg-deb -f "$debs/$(deb orvane-tsync)" Depends) == *libstdc++6* ]] || fail "runtime dependencies not computed"

# PACKAGE PATH: whether a package holds a path.
contents() { dpkg-deb -c "$debs/$(deb "$1")" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||'; }
holds() { contents "$1" | grep -x -- "$2" >/dev/null; }

# Each package exactly its files of cmake/programs.txt and
# cmake/installed.txt, and Debian's own.
for package in $(packages); do
    same_files "$package" "$(installed_files debian "$package")" "$(contents "$package")"
done
# The development link's library, by its SONAME, in the runtime package.
soname=$(dpkg-deb -c "$debs/$(deb orvane-tsync-dev)" | awk '$6 == "./usr/lib/orvane-tsync/lib/libbrdlink.so" {print $8}')
[[ -n $soname ]] && holds orvane-tsync "usr/lib/orvane-tsync/lib/$soname" \
    || fail "orvane-tsync lacks the library of orvane-tsync-dev's libbrdlink.so ('$soname')"
# The node exporter's textfile directory gets a link to the monitor's file.
link=$(dpkg-deb -c "$debs/$(deb orvane-tsync)" | awk '$6 == "./var/lib/prometheus/node-exporter/orvane-tsync.prom" {print $8}')
[[ $link == ../../orvane-tsync-monitor/orvane-tsync.prom ]] || fail "orvane-tsync's link in the textfile directory: '$link'"
[[ $(dpkg-deb -f "$debs/$(deb orvane-tsync)" Depends) == *"systemd | systemd-standalone-sysusers"* ]] \
    || fail "orvane-tsync does not depend on what creates its users"
# The user and group before the directories that name them; the units
# neither enabled nor started.
postinst=$(dpkg-deb --ctrl-tarfile "$debs/$(deb orvane-tsync)" | tar -xO ./postinst)
sysusers=$(grep -n 'systemd-sysusers .*orvane-tsync.conf' <<<"$postinst" | cut -d: -f1)
tmpfiles=$(grep -n 'systemd-tmpfiles .*--create orvane-tsync.conf' <<<"$postinst" | cut -d: -f1)
[[ -n $sysusers && -n $tmpfiles && $sysusers -lt $tmpfiles ]] || fail "postinst: sysusers at '$sysusers', tmpfiles at '$tmpfiles'"
! grep -q 'deb-systemd-invoke\|systemctl.*start' <<<"$postinst" || fail "postinst starts a unit"
# zeromark's configuration is the runtime package's one conffile, every
# setting commented out.
conffiles=$(dpkg-deb --ctrl-tarfile "$debs/$(deb orvane-tsync)" | tar -xO ./conffiles)
[[ $conffiles == /etc/orvane-tsync/zeromark.conf ]] || fail "orvane-tsync's conffiles: '$conffiles'"
settings=$(dpkg-deb --fsys-tarfile "$debs/$(deb orvane-tsync)" | tar -xO ./etc/orvane-tsync/zeromark.conf | grep -v '^#' | grep -v '^ *$' || true)
[[ -z $settings ]] || fail "zeromark.conf sets: $settings"
# Nothing under a platform library's name where the system's loader looks,
# and no driver header to be taken for the vendor's.
for d in "${expected[@]}"; do
    bad=$(dpkg-deb -c "$debs/$d" | awk '{print $6}' | grep -E '/(libtsync|liborvane_core)[^/]*$|/tsync_driver\.h$' \
          | grep -v -e '^\./usr/lib/orvane-tsync/emulator/libtsync\.so$' -e '^\./usr/lib/orvane-tsync/lib/liborvane_core\.so$' || true)
    [[ -z $bad ]] || fail "$d: $bad"
done

lintian --fail-on error,warning --display-info "${expected[@]/#/$debs/}" || fail "lintian"
echo "test-packages: all checks passed"
