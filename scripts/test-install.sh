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

# Exactly the files of cmake/programs.txt and cmake/installed.txt.
same_files "the installed prefix" "$(installed_files prefix)" "$(cd "$p" && find . \( -type f -o -type l \) | sed 's|^\./||')"
# Each program a link into the private directory, found its libraries
# through its RUNPATH (a script, through the programs beside it).
for prog in $(programs); do
    [[ $(readlink "$p/bin/$prog") == ../lib/orvane-tsync/bin/$prog ]] || fail "bin/$prog is not a link into lib/orvane-tsync/bin"
    [[ -x $private/bin/$prog ]] || fail "lib/orvane-tsync/bin/$prog is not executable"
    [[ $(head -c 2 "$private/bin/$prog") == '#!' ]] && continue
    readelf -d "$private/bin/$prog" | grep -q 'RUNPATH.*\[\$ORIGIN/../lib\]' || fail "$prog: RUNPATH is not \$ORIGIN/../lib"
done
# The development link names the library by its SONAME.
soname=$(readelf -d "$private/lib/libbrdlink.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $(readlink "$private/lib/libbrdlink.so") == "$soname" ]] || fail "libbrdlink.so does not lead to its SONAME '$soname'"
# Neither the emulated board nor the stand-in core library where a program's
# RUNPATH or the system's loader would find it.
leaked=$(find "$p" -name 'libtsync.so*' -not -path "$private/emulator/*"; find "$p" -name 'liborvane_core*' -not -path "$private/lib/*")
[[ -z $leaked ]] || fail "platform library names outside their private directories: $leaked"
# The service names the program by the prefix it was installed for (a
# unit is not movable).
grep -qxF "ExecStart=$work/first/bin/brdoffset --metrics /var/lib/orvane-tsync-monitor/orvane-tsync.prom 0" \
    "$p/lib/systemd/system/orvane-tsync-monitor.service" \
    || fail "the service's ExecStart: $(grep ExecStart "$p/lib/systemd/system/orvane-tsync-monitor.service")"
# The link for the node exporter names the file the service writes, which
# lies outside the prefix.
[[ $(readlink "$p/var/lib/prometheus/node-exporter/orvane-tsync.prom") == /var/lib/orvane-tsync-monitor/orvane-tsync.prom ]] \
    || fail "var/lib/prometheus/node-exporter/orvane-tsync.prom: $(ls -l "$p/var/lib/prometheus/node-exporter" 2>&1)"

# Exported interface: the twelve driver calls and the emulated board's
# marker (driver/tsync_emulated.h), the three C exports.
driver=$(nm -D --defined-only "$private/emulator/libtsync.so" | awk '{print $3}' | sort)
expected=$(printf '%s\n' TSYNC_CS_setYear TSYNC_EC_setMode TSYNC_EC_setState TSYNC_GI_setEdge \
    TSYNC_GI_setTsEnable TSYNC_HW_getTime TSYNC_HW_getTsData TSYNC_HW_getTsSingle TSYNC_HW_setTsEnable \
    TSYNC_close TSYNC_open tsync_strerror orvane_tsync_emulated_board | sort)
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
