#!/bin/bash
# Builds the package against the platform's own libraries in place of our
# stand-ins: a board vendor's libtsync.so (ORVANE_TSYNC_LIBRARY) and the
# acquisition system's liborvane_core.so (ORVANE_CORE_LIBRARY and
# ORVANE_CORE_INCLUDE_DIR), both stand-ins built here and kept where the
# system would keep them, outside the prefix. Checks that neither the
# emulated board nor our core library is installed, that the programs use
# the given libraries and do not start without them, and that programs of
# the lab's own build against the installed brdlink.
set -euo pipefail
src=$(realpath "$(dirname "$0")/..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/scripts/common.sh"

mkdir -p "$work/vendor" "$work/core/include"
cc -shared -fPIC -Wall -Wextra -Werror -I"$src/driver" -Wl,-soname,libtsync.so \
   -o "$work/vendor/libtsync.so" "$src/standins/libtsync/tsync_standin.c"
cp "$src/standins/orvane_core/include/orvane_core.hpp" "$work/core/include/"
c++ -std=c++20 -shared -fPIC -fvisibility=hidden -DORVANE_CORE_BUILDING -Wall -Wextra -Werror \
    -I"$work/core/include" -Wl,-soname,liborvane_core.so -o "$work/core/liborvane_core.so" "$src"/standins/orvane_core/src/*.cpp

quiet cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON -DORVANE_MAN=OFF \
      -DORVANE_TSYNC_LIBRARY="$work/vendor/libtsync.so" \
      -DORVANE_CORE_LIBRARY="$work/core/liborvane_core.so" -DORVANE_CORE_INCLUDE_DIR="$work/core/include"
quiet cmake --build "$work/build" -j2
quiet cmake --install "$work/build" --prefix "$work/prefix"
p=$work/prefix

leaked=$(find "$p" -name 'libtsync.so*' -o -name 'liborvane_core*')
[[ -z $leaked ]] || fail "installed what the platform provides: $leaked"
# The runtime package's programs, and no emulator.
[[ $(LC_ALL=C ls "$p/bin") == "$(programs orvane-tsync | LC_ALL=C sort)" ]] \
    || fail "bin holds other than the runtime programs: $(ls "$p/bin" | tr '\n' ' ')"
for prog in zeromark brdclock lampcheck; do
    readelf -d "$p/bin/$prog" | grep -q 'NEEDED.*\[libtsync\.so\]\|NEEDED.*\[libbrdlink\.so\.[0-9]*\]' \
        || fail "$prog needs neither libtsync.so nor brdlink"
done
readelf -d "$p/bin/zeromark" | grep -q 'NEEDED.*\[liborvane_core.so\]' || fail "zeromark does not need liborvane_core.so"

# The platform's libraries are found where the system keeps them; here,
# through the loader's search path.
export LD_LIBRARY_PATH=$work/vendor:$work/core
out=$("$p/bin/brdclock" 0)
expected=$'\n DOY Time:\n  Year: 2030\n  DOY:  100\n  Hr:   01\n  Min:  02\n  Sec:  03\n  Nsec: 000000004\n  Sync: TRUE'
[[ $out == "$expected" ]] || fail "brdclock against the vendor library printed: $out"
out=$("$p/bin/brdclock" 1) && fail "brdclock 1 must fail"
[[ $out == "$p/bin/brdclock: !Could not open </dev/tsyncpci1> : rc <99>" ]] || fail "brdclock 1 printed: $out"
[[ $("$p/bin/lampcheck"; echo $?) == 0 ]] || fail "lampcheck"
# The stand-in's store holds no stamp: no T0 date, status 2.
set +e
out=$(ORVANE_CORE_TRACE=$work/trace "$p/bin/zeromark" 127.0.0.1 2>"$work/zeromark.err")
status=$?
set -e
[[ $status == 2 ]] || fail "zeromark: status $status: $out $(cat "$work/zeromark.err")"
[[ $out == $'Sending T0 signal to 127.0.0.1\nTSYNC_BoardHandle :  No data' ]] || fail "zeromark printed: $out"
grep -q '^send 8 bytes$' "$work/trace" || fail "zeromark did not send through the given core library"
# A survey measures zeromark's own path: each shot makes the calls of a
# zeromark run on the acquisition system's library. (No stamp here:
# status 2.)
set +e
"$p/bin/zerosurvey" --shots 3 --interval 0 127.0.0.1 >/dev/null 2>&1
status=$?
set -e
[[ $status == 2 ]] || fail "zerosurvey: status $status"
ORVANE_CORE_TRACE=$work/survey-trace "$p/bin/zerosurvey" --shots 3 --interval 0 127.0.0.1 >/dev/null 2>&1 || true
[[ $(cat "$work/survey-trace") == "$(cat "$work/trace" "$work/trace" "$work/trace")" ]] \
    || fail "zerosurvey's shots do not go out as zeromark's run: $(cat "$work/survey-trace")"

# Without the acquisition system's library, zeromark does not start.
set +e
err=$(LD_LIBRARY_PATH=$work/vendor "$p/bin/zeromark" 127.0.0.1 2>&1 >/dev/null)
status=$?
set -e
[[ $status == 127 && $err == *liborvane_core.so* ]] || fail "zeromark without liborvane_core.so: status $status, $err"

# Programs of the lab's own find brdlink in the prefix and the platform's
# libraries where the system keeps them.
quiet cmake -S "$src/packaging/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$p"
quiet cmake --build "$work/consumer"
[[ $("$work/consumer/drain") == "HW_GetTsData: 0" ]] || fail "CMake consumer in C"
[[ $("$work/consumer/reset") == "check_and_reset: true" ]] || fail "CMake consumer in C++"
# Where the linker does not find the board's library by itself, the CMake
# package takes it from BRDLINK_TSYNC_LIBRARY.
quiet env LD_LIBRARY_PATH="$work/core" cmake -S "$src/packaging/consumer" -B "$work/consumer-named" -G Ninja \
      -DCMAKE_PREFIX_PATH="$p" -DBRDLINK_TSYNC_LIBRARY="$work/vendor/libtsync.so"
quiet env LD_LIBRARY_PATH="$work/core" cmake --build "$work/consumer-named"
[[ $("$work/consumer-named/drain") == "HW_GetTsData: 0" ]] || fail "CMake consumer with BRDLINK_TSYNC_LIBRARY"
export PKG_CONFIG_PATH=$p/lib/pkgconfig
cc $(pkg-config --cflags brdlink) -o "$work/drain-pc" "$src/packaging/consumer/drain.c" $(pkg-config --libs brdlink)
[[ $(LD_LIBRARY_PATH=$LD_LIBRARY_PATH:$(pkg-config --variable=libdir brdlink) "$work/drain-pc") == "HW_GetTsData: 0" ]] \
    || fail "pkg-config consumer"

echo "test-platform-libs: all checks passed"
