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
contents() { dpkg-deb -c "$debs/$(deb "$1")" | awk '{print $6}'; }
holds() { contents "$1" | grep -x -- "./$2" >/dev/null; }

# Each program of cmake/programs.txt with its manual in its package, and no
# other program on the PATH.
for program in $(programs); do
    package=$(package_of "$program")
    for p in "usr/bin/$program" "usr/lib/orvane-tsync/bin/$program" "usr/share/man/man1/$program.1.gz"; do
        holds "$package" "$p" || fail "$package lacks /$p"
    done
done
on_path=$(for package in $(packages); do contents "$package"; done | sed -n 's|^\./usr/bin/\(.\)|\1|p' | LC_ALL=C sort)
[[ $on_path == "$(programs | LC_ALL=C sort)" ]] || fail "programs in /usr/bin: $(tr '\n' ' ' <<<"$on_path")"

for p in usr/lib/orvane-tsync/lib/liborvane_core.so usr/share/man/man5/t0file.5.gz usr/share/man/man5/t0record.5.gz \
         usr/share/doc/orvane-tsync/copyright usr/share/doc/orvane-tsync/changelog.Debian.gz; do
    holds orvane-tsync "$p" || fail "orvane-tsync lacks /$p"
done
for p in usr/include/orvane-tsync/brdlink.h usr/include/orvane-tsync/tsync.hpp usr/lib/orvane-tsync/lib/libbrdlink.so \
         "usr/lib/$multiarch/pkgconfig/brdlink.pc" "usr/lib/$multiarch/cmake/brdlink/brdlinkConfig.cmake" \
         "usr/lib/$multiarch/cmake/brdlink/brdlinkTargets.cmake" usr/share/man/man3/brdlink.3.gz; do
    holds orvane-tsync-dev "$p" || fail "orvane-tsync-dev lacks /$p"
done
# The development link's library, by its SONAME, in the runtime package.
soname=$(dpkg-deb -c "$debs/$(deb orvane-tsync-dev)" | awk '$6 == "./usr/lib/orvane-tsync/lib/libbrdlink.so" {print $8}')
[[ -n $soname ]] && holds orvane-tsync "usr/lib/orvane-tsync/lib/$soname" \
    || fail "orvane-tsync lacks the library of orvane-tsync-dev's libbrdlink.so ('$soname')"
holds orvane-tsync-emulator usr/lib/orvane-tsync/emulator/libtsync.so || fail "orvane-tsync-emulator lacks its libtsync.so"
# The board monitor and the board's group: the units, the user and group,
# their directories, the udev rule, the alert rules, the manual.
for p in lib/systemd/system/orvane-tsync-monitor.service lib/systemd/system/orvane-tsync-monitor.timer \
         usr/lib/sysusers.d/orvane-tsync.conf usr/lib/tmpfiles.d/orvane-tsync.conf lib/udev/rules.d/60-orvane-tsync.rules \
         usr/share/doc/orvane-tsync/examples/orvane-tsync-alerts.yml usr/share/man/man8/orvane-tsync-monitor.8.gz; do
    holds orvane-tsync "$p" || fail "orvane-tsync lacks /$p"
done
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
# Nothing under a platform library's name where the system's loader looks,
# and no driver header to be taken for the vendor's.
for d in "${expected[@]}"; do
    bad=$(dpkg-deb -c "$debs/$d" | awk '{print $6}' | grep -E '/(libtsync|liborvane_core)[^/]*$|/tsync\.h$' \
          | grep -v -e '^\./usr/lib/orvane-tsync/emulator/libtsync\.so$' -e '^\./usr/lib/orvane-tsync/lib/liborvane_core\.so$' || true)
    [[ -z $bad ]] || fail "$d: $bad"
done

lintian --fail-on error,warning --display-info "${expected[@]/#/$debs/}" || fail "lintian"
echo "test-packages: all checks passed"
