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

mapfile -t found < <(cd "$debs" && ls -- *.deb)
expected=("orvane-tsync-dev_1.1-0_$arch.deb" "orvane-tsync-emulator_1.1-0_$arch.deb" "orvane-tsync_1.1-0_$arch.deb")
[[ ${found[*]} == "${expected[*]}" ]] || fail "packages: ${found[*]}"

for deb in "${expected[@]}"; do
    for field in Maintainer Description Depends; do
        [[ -n $(dpkg-deb -f "$debs/$deb" "$field") ]] || fail "$deb: no $field"
    done
done
[[ $(dpkg-deb -f "$debs/orvane-tsync_1.1-0_$arch.deb" Depends) == *libstdc++6* ]] || fail "runtime dependencies not computed"

# path [not]: whether a package holds a path.
holds() { dpkg-deb -c "$debs/$1" | awk '{print $6}' | grep -qx "./$2"; }
for p in usr/bin/zeromark usr/lib/orvane-tsync/bin/zeromark usr/bin/brdoffset usr/bin/zerosurvey usr/lib/orvane-tsync/lib/libbrdlink.so.1 \
         usr/lib/orvane-tsync/lib/liborvane_core.so usr/share/man/man1/zeromark.1.gz usr/share/man/man5/t0file.5.gz usr/share/man/man5/t0record.5.gz \
         usr/share/doc/orvane-tsync/copyright usr/share/doc/orvane-tsync/changelog.Debian.gz; do
    holds "orvane-tsync_1.1-0_$arch.deb" "$p" || fail "orvane-tsync lacks /$p"
done
for p in usr/include/orvane-tsync/brdlink.h usr/include/orvane-tsync/tsync.hpp usr/lib/orvane-tsync/lib/libbrdlink.so \
         "usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/pkgconfig/brdlink.pc" usr/share/man/man3/brdlink.3.gz; do
    holds "orvane-tsync-dev_1.1-0_$arch.deb" "$p" || fail "orvane-tsync-dev lacks /$p"
done
for p in usr/bin/tsyncemu usr/bin/mbemu usr/lib/orvane-tsync/emulator/libtsync.so usr/share/man/man1/tsyncemu.1.gz; do
    holds "orvane-tsync-emulator_1.1-0_$arch.deb" "$p" || fail "orvane-tsync-emulator lacks /$p"
done
# Nothing under a platform library's name where the system's loader looks,
# and no driver header to be taken for the vendor's.
for deb in "${expected[@]}"; do
    bad=$(dpkg-deb -c "$debs/$deb" | awk '{print $6}' | grep -E '/(libtsync|liborvane_core)[^/]*$|/tsync\.h$' \
          | grep -v -e '^\./usr/lib/orvane-tsync/emulator/libtsync\.so$' -e '^\./usr/lib/orvane-tsync/lib/liborvane_core\.so$' || true)
    [[ -z $bad ]] || fail "$deb: $bad"
done

lintian --fail-on error,warning --display-info "${expected[@]/#/$debs/}" || fail "lintian"
echo "test-packages: all checks passed"
