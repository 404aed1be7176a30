#!/bin/bash
# Installs a build into a temporary prefix, moves the prefix, and checks the
# layout (programs linked from bin/, private libraries, the emulated board
# apart), that the programs run there and reach the emulated libtsync.so
# only through `tsyncemu exec`, that the libraries export their interface
# only, and that programs outside the project build against the installed
# brdlink through its CMake package and its pkg-config file.
#   scripts/test-install.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
src=$(realpath "$(dirname "$0")/..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$src/scripts/common.sh"

quiet cmake --install "$build" --prefix "$work/first"
mv "$work/first" "$work/prefix"
p=$work/prefix
private=$p/lib/orvane-tsync

# Every program of cmake/programs.txt, and nothing else on the PATH.
mapfile -t programs < <(programs)
for prog in "${programs[@]}"; do
    [[ $(readlink "$p/bin/$prog") == ../lib/orvane-tsync/bin/$prog ]] || fail "bin/$prog is not a link into lib/orvane-tsync/bin"
    [[ -x $private/bin/$prog ]] || fail "lib/orvane-tsync/bin/$prog not installed"
    readelf -d "$private/bin/$prog" | grep -q 'RUNPATH.*\[\$ORIGIN/../lib\]' || fail "$prog: RUNPATH is not \$ORIGIN/../lib"
    [[ -f $p/share/man/man1/$prog.1.gz ]] || fail "man page man1/$prog.1 not installed"
done
listed=$(printf '%s\n' "${programs[@]}" | LC_ALL=C sort)
for dir in bin lib/orvane-tsync/bin; do
    [[ $(LC_ALL=C ls "$p/$dir") == "$listed" ]] || fail "$dir holds other than the programs listed: $(ls "$p/$dir" | tr '\n' ' ')"
done
# The development link names the library by its SONAME.
soname=$(readelf -d "$private/lib/libbrdlink.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ -n $soname ]] || fail "lib/orvane-tsync/lib/libbrdlink.so names no SONAME"
for lib in liborvane_core.so libbrdlink.so "$soname"; do
    [[ -e $private/lib/$lib ]] || fail "lib/orvane-tsync/lib/$lib not installed"
done
[[ -f $private/emulator/libtsync.so ]] || fail "the emulated libtsync.so is not in lib/orvane-tsync/emulator"
# Neither the emulated board nor the stand-in core library where a program's
# RUNPATH or the system's loader would find it.
leaked=$(find "$p" -name 'libtsync.so*' -not -path "$private/emulator/*"; find "$p" -name 'liborvane_core*' -not -path "$private/lib/*")
[[ -z $leaked ]] || fail "platform library names outside their private directories: $leaked"
for h in brdlink.h tsync.hpp caltime.hpp; do
    [[ -f $p/include/orvane-tsync/$h ]] || fail "include/orvane-tsync/$h not installed"
done
[[ -z $(find "$p/include" -maxdepth 1 -type f) ]] || fail "headers loose in include/: $(ls "$p/include")"
[[ -z $(find "$p" -name tsync_driver.h) ]] || fail "the driver header was installed"
[[ -f $p/lib/pkgconfig/brdlink.pc ]] || fail "brdlink.pc not installed"
for page in man3/brdlink.3 man5/t0file.5 man5/t0record.5 man8/orvane-tsync-monitor.8; do
    [[ -f $p/share/man/$page.gz ]] || fail "man page $page not installed"
done
# The board monitor's system files under the prefix; the service names the
# program by the prefix it was installed for (a unit is not movable).
for f in lib/systemd/system/orvane-tsync-monitor.service lib/systemd/system/orvane-tsync-monitor.timer \
         lib/sysusers.d/orvane-tsync.conf lib/tmpfiles.d/orvane-tsync.conf lib/udev/rules.d/60-orvane-tsync.rules \
         share/doc/orvane-tsync/examples/orvane-tsync-alerts.yml; do
    [[ -f $p/$f ]] || fail "$f not installed"
done
grep -qxF "ExecStart=$work/first/bin/brdoffset --metrics /var/lib/orvane-tsync-monitor/orvane-tsync.prom 0" \
    "$p/lib/systemd/system/orvane-tsync-monitor.service" \
    || fail "the service's ExecStart: $(grep ExecStart "$p/lib/systemd/system/orvane-tsync-monitor.service")"
# The link for the node exporter names the file the service writes, which
# lies outside the prefix.
[[ $(readlink "$p/var/lib/prometheus/node-exporter/orvane-tsync.prom") == /var/lib/orvane-tsync-monitor/orvane-tsync.prom ]] \
    || fail "var/lib/prometheus/node-exporter/orvane-tsync.prom: $(ls -l "$p/var/lib/prometheus/node-exporter" 2>&1)"

# Exported interface: the twelve driver calls, the three C exports.
driver=$(nm -D --defined-only "$private/emulator/libtsync.so" | awk '{print $3}' | sort)
expected=$(printf '%s\n' TSYNC_CS_setYear TSYNC_EC_setMode TSYNC_EC_setState TSYNC_GI_setEdge \
    TSYNC_GI_setTsEnable TSYNC_HW_getTime TSYNC_HW_getTsData TSYNC_HW_getTsSingle TSYNC_HW_setTsEnable \
    TSYNC_close TSYNC_open tsync_strerror | sort)
[[ $driver == "$expected" ]] || fail "libtsync.so exports: $driver"
for sym in HW_GetTsData HW_GetTsSingle Led_Test; do
    nm -D --defined-only "$private/lib/libbrdlink.so" | grep -qw "T $sym" || fail "libbrdlink.so does not export $sym"
done

# The moved prefix runs. Without the switch there is no libtsync.so (this
# machine has no board library), so the board programs do not start.
[[ $("$p/bin/pkgabout" -n) == "$(upstream_version)" ]] || fail "pkgabout -n from the moved prefix"
set +e
err=$("$p/bin/brdclock" 0 2>&1 >/dev/null)
status=$?
set -e
[[ $status == 127 && $err == *libtsync.so* ]] || fail "brdclock without tsyncemu exec: status $status, $err"
boards=$work/boards
mkdir "$boards"
"$p/bin/tsyncemu" --dir "$boards" create 0 --frozen 2026-12-11T12:00:00 >/dev/null
"$p/bin/tsyncemu" exec --dir "$boards" -- brdclock 0 >/dev/null 2>&1 && fail "tsyncemu exec found brdclock without PATH"
PATH=$p/bin:$PATH "$p/bin/tsyncemu" exec --dir "$boards" -- brdclock 0 | grep -q '  Year: 2026' \
    || fail "brdclock under tsyncemu exec from the moved prefix"

# Consumers: CMake package and pkg-config. They link and run under the
# switch, as a lab's own program does without a board.
emulated() { "$p/bin/tsyncemu" exec --dir "$boards" -- "$@"; }
quiet emulated cmake -S "$src/packaging/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$p"
quiet emulated cmake --build "$work/consumer"
[[ $(emulated "$work/consumer/drain") == "HW_GetTsData: 0" ]] || fail "CMake consumer in C"
[[ $(emulated "$work/consumer/reset") == "check_and_reset: true" ]] || fail "CMake consumer in C++"
export PKG_CONFIG_PATH=$p/lib/pkgconfig
[[ $(pkg-config --libs brdlink) != *rpath* ]] || fail "brdlink.pc puts an rpath in Libs: $(pkg-config --libs brdlink)"
emulated cc $(pkg-config --cflags brdlink) -o "$work/drain-pc" "$src/packaging/consumer/drain.c" \
    $(pkg-config --libs brdlink) -Wl,-rpath,"$(pkg-config --variable=libdir brdlink)"
[[ $(emulated "$work/drain-pc") == "HW_GetTsData: 0" ]] || fail "pkg-config consumer"
"$p/bin/tsyncemu" --dir "$boards" remove 0 >/dev/null
emulated "$work/drain-pc" >/dev/null && fail "HW_GetTsData without a board must fail"

echo "test-install: all checks passed"
