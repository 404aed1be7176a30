#!/bin/bash
# The packages on a lab PC: a fresh Debian root (debootstrap, minbase) with
# a stand-in of the board vendor's libtsync.so in the system's library path.
# Checks that the runtime package puts the programs on the PATH and their
# manuals where man finds them, that every board program calls the
# system's libtsync.so, that the board's group, the monitor's user and
# units and the udev rule are in place, that zeromark's configuration is a
# conffile with every setting off, that a user of the group opens the board
# and one outside it does not and is told what to do, and that the
# monitor's command, run as its service runs it, writes the metrics file,
# that with the emulator package installed plain runs still do, `tsyncemu
# exec` runs a T0 calibration on an emulated board and a user's
# orvane-tsync-rehearse runs the whole loop leaving the lab's record alone,
# and that without any libtsync.so zeromark does not start while pkgabout
# runs. Then, in a second fresh root, the README's demo command after a
# set-up that installs only what the demo needs.
#   scripts/test-lab-pc.sh DEB_DIR
# Needs root (debootstrap, chroot, namespaces) and Debian's mirror.
# ORVANE_ROOT_CACHE=DIR keeps the pristine root between runs and shares it
# with the other scripts that take fresh roots.
set -euo pipefail
debs=$(realpath "$1")
src=$(realpath "$(dirname "$0")/..")
. "$src/scripts/common.sh"
needs_root "debootstrap, chroot, namespaces"
version=$(package_version)
lab_packages "$debs"

work=$(mktemp -d /var/tmp/orvane-lab-XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT

suite=$(. /etc/os-release && echo "$VERSION_CODENAME")

echo "test-lab-pc: a fresh $suite root"
root=$work/root
fresh_root "$work" "$root"
mkdir -p "$root/tmp/debs"
cp "$runtime" "$emulator" "$root/tmp/debs/"
cc -shared -fPIC -Wall -Wextra -Werror -I"$src/driver" -Wl,-soname,libtsync.so \
   -o "$root/usr/local/lib/libtsync.so" "$src/standins/libtsync/tsync_standin.c"

# The runtime package as a lab installs it, with what it needs from the
# mirror (systemd, for its user, group and directories); the checks then
# run on loopback alone.
cp /etc/resolv.conf "$root/etc/resolv.conf"
cat >"$work/install.sh" <<'SCRIPT'
export DEBIAN_FRONTEND=noninteractive
{ apt-get update -qq && apt-get install -qq -y /tmp/debs/orvane-tsync_*.deb; } >/tmp/apt.log 2>&1 \
    || { cat /tmp/apt.log; echo "test-lab-pc (in the root): apt install of the runtime package failed" >&2; exit 1; }
SCRIPT
in_root "$root" "$work/install.sh"

# The checks in the root, with what they expect from the source: the
# version and the programs of each package.
{
    printf 'version=%q\n' "$version"
    printf 'runtime_programs=(%s)\n' "$(programs orvane-tsync | tr '\n' ' ')"
    printf 'emulator_programs=(%s)\n' "$(programs orvane-tsync-emulator | tr '\n' ' ')"
} >"$work/lab.sh"
cat >>"$work/lab.sh" <<'SCRIPT'
fail() { echo "test-lab-pc (in the root): $*" >&2; exit 1; }
export TSYNC_STANDIN_LOG=/tmp/calls TZ=UTC
ldconfig
cd /tmp
emulator=$(ls /tmp/debs/orvane-tsync-emulator_*.deb)
export DEBIAN_FRONTEND=noninteractive

# Right after the installation: on the PATH, manuals found.
installed() {
    local program
    for program in "$@"; do
        [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program not on the PATH"
        [[ $(man -w "$program") == /usr/share/man/man1/$program.1.gz ]] || fail "man -w $program: $(man -w "$program" 2>&1)"
    done
}
installed "${runtime_programs[@]}"
[[ $(man -w t0file) == /usr/share/man/man5/t0file.5.gz ]] || fail "man -w t0file"
[[ $(man -w t0record) == /usr/share/man/man5/t0record.5.gz ]] || fail "man -w t0record"
# zeromark's configuration, a conffile, every setting off.
[[ $(dpkg-query -W -f='${Conffiles}' orvane-tsync | awk 'NF {print $1}') == /etc/orvane-tsync/zeromark.conf ]] \
    || fail "orvane-tsync's conffiles: $(dpkg-query -W -f='${Conffiles}' orvane-tsync)"
[[ -z $(grep -v -e '^#' -e '^ *$' /etc/orvane-tsync/zeromark.conf) ]] || fail "zeromark.conf sets: $(cat /etc/orvane-tsync/zeromark.conf)"

# Every board program calls the system's libtsync.so.
called() { grep -q "^$1 TSYNC_open" /tmp/calls || fail "$1 did not call the system's libtsync.so: $(cat /tmp/calls)"; }
out=$(brdclock 0)
[[ $out == *"  Year: 2030"* ]] || fail "brdclock printed: $out"
brdanno 0 2026 >/dev/null
brdflank 0 0 1 >/dev/null
brdpinmark 0 0 1 >/dev/null
brdmark 0 1 >/dev/null
status=0
out=$(zeromark 127.0.0.1 /tmp/t0-standin 2>/dev/null) || status=$?   # 2: the stand-in's store holds no stamp, so no T0 date
[[ $status == 2 && $out == *"TSYNC_BoardHandle :  No data"* ]] || fail "zeromark: status $status: $out"
lampcheck
brdoffset 0 >/dev/null
zerosurvey --shots 1 127.0.0.1 >/dev/null || [[ $? == 2 ]] || fail "zerosurvey failed"   # 2: no stamp of a pulse
for program in brdclock brdanno brdflank brdpinmark brdmark zeromark lampcheck brdoffset zerosurvey; do
    called "$program"
done

# The board's group, the monitor's user (in that group alone), their
# directories, the udev rule, and the units, verified and not enabled.
getent group tsync >/dev/null || fail "no group tsync"
[[ $(id -gn orvane-tsync-monitor) == tsync && $(id -Gn orvane-tsync-monitor) == tsync ]] \
    || fail "orvane-tsync-monitor: $(id orvane-tsync-monitor 2>&1)"
[[ $(stat -c '%U:%G %a' /var/lib/orvane-tsync) == "root:tsync 3775" ]] \
    || fail "/var/lib/orvane-tsync: $(stat -c '%U:%G %a' /var/lib/orvane-tsync)"
# The node exporter's textfile directory stays root's; the package's link
# there leads to the monitor's own file, there from the installation on.
textfiles=/var/lib/prometheus/node-exporter
[[ $(stat -c '%U:%G %a' $textfiles) == "root:root 755" ]] || fail "$textfiles: $(stat -c '%U:%G %a' $textfiles)"
[[ $(stat -c '%U:%G %a' /var/lib/orvane-tsync-monitor) == "orvane-tsync-monitor:tsync 755" ]] \
    || fail "/var/lib/orvane-tsync-monitor: $(stat -c '%U:%G %a' /var/lib/orvane-tsync-monitor)"
[[ $(readlink -e $textfiles/orvane-tsync.prom) == /var/lib/orvane-tsync-monitor/orvane-tsync.prom ]] \
    || fail "$textfiles/orvane-tsync.prom: $(ls -l $textfiles/orvane-tsync.prom 2>&1)"
[[ $(ls -A $textfiles) == orvane-tsync.prom ]] || fail "$textfiles: $(ls -A $textfiles)"
grep -q '^KERNEL=="tsyncpci\[0-9\]\*", GROUP="tsync", MODE="0660"$' /lib/udev/rules.d/60-orvane-tsync.rules \
    || fail "the udev rule: $(cat /lib/udev/rules.d/60-orvane-tsync.rules)"
units=(/lib/systemd/system/orvane-tsync-monitor.service /lib/systemd/system/orvane-tsync-monitor.timer)
out=$(systemd-analyze verify --man=no "${units[@]}" 2>&1) && [[ -z $out ]] || fail "systemd-analyze verify: $out"
[[ -z $(find /etc/systemd -name 'orvane-tsync-monitor*') ]] || fail "the monitor was enabled: $(find /etc/systemd -name 'orvane-tsync-monitor*')"

# The board's node as the udev rule leaves it (a plain file: the stand-in
# only opens it, with TSYNC_STANDIN_DEVICE). A user opens the board once in
# the group, and appends to the lab's T0 record in its directory.
install -m 0660 -g tsync /dev/null /dev/tsyncpci0
useradd -m alice
as() { local user=$1; shift; setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- env TSYNC_STANDIN_DEVICE=1 "$@"; }
status=0; err=$(as alice brdoffset 0 2>&1 >/dev/null) || status=$?
[[ $status == 1 ]] || fail "alice, outside the group, opened the board: status $status"
[[ $err == *$'\nbrdoffset: add alice to group tsync (adduser alice tsync) and log in again' ]] \
    || fail "alice, outside the group, was not told what to do: $err"
usermod -aG tsync alice
as alice brdoffset 0 >/dev/null || fail "alice, in the group, could not open the board"
as alice touch $textfiles/alice.prom 2>/dev/null && fail "alice may write into $textfiles"
echo 'record = /var/lib/orvane-tsync/t0.jsonl' >/etc/orvane-tsync/zeromark.conf
status=0; as alice zeromark 127.0.0.1 >/dev/null 2>&1 || status=$?
[[ $status == 2 ]] || fail "alice's zeromark: status $status"   # 2: the stand-in holds no stamp
[[ $(stat -c '%U:%G %a' /var/lib/orvane-tsync/t0.jsonl) == "alice:tsync 664" ]] \
    || fail "the T0 record: $(stat -c '%U:%G %a' /var/lib/orvane-tsync/t0.jsonl)"

# The monitor's command, run as its service runs it: its user and group,
# its command line. The node exporter reads the file through the link.
service=/lib/systemd/system/orvane-tsync-monitor.service
user=$(sed -n 's/^User=//p' $service)
group=$(sed -n 's/^Group=//p' $service)
read -ra command <<<"$(sed -n 's/^ExecStart=//p' $service)"
[[ $user == orvane-tsync-monitor && $group == tsync && ${command[0]} == /usr/bin/brdoffset ]] \
    || fail "the service: User=$user Group=$group ExecStart=${command[*]}"
setpriv --reuid="$user" --regid="$group" --init-groups -- env TSYNC_STANDIN_DEVICE=1 "${command[@]}" >/dev/null \
    || fail "the monitor's command failed"
metrics=${command[2]}
[[ $(stat -c '%U:%G %a' "$metrics") == "orvane-tsync-monitor:tsync 644" ]] || fail "$metrics: $(stat -c '%U:%G %a' "$metrics")"
[[ $(readlink -e $textfiles/orvane-tsync.prom) == "$metrics" ]] || fail "the link does not lead to $metrics"
for sample in 'orvane_tsync_board_up{board="0"} 1' 'orvane_tsync_board_synchronized{board="0"} 1' \
              'orvane_tsync_t0_last_dated{board="0",emulated="false"} 0' \
              'orvane_tsync_t0_runs_total{board="0",emulated="false",outcome="no_stamp"} 1'; do
    grep -qxF "$sample" $textfiles/orvane-tsync.prom || fail "$metrics lacks '$sample': $(cat "$metrics")"
done
[[ $(ls -A "$(dirname "$metrics")") == orvane-tsync.prom ]] || fail "beside $metrics: $(ls -A "$(dirname "$metrics")")"
rm /dev/tsyncpci0

# With the emulator installed, plain runs still call the system's library,
# and tsyncemu exec runs a whole T0 calibration on an emulated board.
apt-get install -qq -y "$emulator" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt install of the emulator package"; }
installed "${emulator_programs[@]}"
: >/tmp/calls
brdclock 0 >/dev/null
called brdclock
mkdir /tmp/boards
tsyncemu --dir /tmp/boards create 0 >/dev/null
for setting in "brdmark 0 1" "brdpinmark 0 0 1" "brdflank 0 0 1"; do
    tsyncemu exec --dir /tmp/boards -- $setting >/dev/null
done
mbemu --dir /tmp/boards --count 1 --timeout 20 >/tmp/mbemu.log 2>&1 &
for _ in $(seq 200); do grep -qs '^listening on ' /tmp/mbemu.log && break; sleep 0.05; done
grep -qs '^listening on ' /tmp/mbemu.log || fail "mbemu: $(cat /tmp/mbemu.log)"
: >/tmp/calls
tsyncemu exec --dir /tmp/boards -- zeromark 127.0.0.1 /tmp/t0 >/tmp/zeromark.out || fail "zeromark under tsyncemu exec: $(cat /tmp/zeromark.out)"
wait
[[ $(wc -l </tmp/t0) == 2 ]] && grep -q '_UTC  # Irig_b clock$' /tmp/t0 || fail "T0 file: $(cat /tmp/t0)"
grep -q ', Sync$' /tmp/zeromark.out || fail "no stamp of the T0 pulse: $(cat /tmp/zeromark.out)"
[[ ! -s /tmp/calls ]] || fail "zeromark under tsyncemu exec called the system's library: $(cat /tmp/calls)"

# A user's rehearsal: the whole loop, and not a line in the lab's record.
record=/var/lib/orvane-tsync/t0.jsonl
lines=$(wc -l <$record)
as alice orvane-tsync-rehearse >/tmp/rehearse.out 2>&1 || fail "orvane-tsync-rehearse: $(cat /tmp/rehearse.out)"
[[ $(tail -n 1 /tmp/rehearse.out) == "== rehearsal done: the T0 loop works on this PC; the lab's T0 record was left alone" ]] \
    || fail "orvane-tsync-rehearse: $(cat /tmp/rehearse.out)"
[[ $(wc -l <$record) == "$lines" ]] || fail "the rehearsal wrote to the lab's record: $(tail -n 1 $record)"
[[ -z $(find /tmp -maxdepth 1 -name 'orvane-rehearse-*') ]] || fail "the rehearsal left $(find /tmp -maxdepth 1 -name 'orvane-rehearse-*')"

# No libtsync.so at all: zeromark does not start, pkgabout runs.
rm /usr/local/lib/libtsync.so
ldconfig
set +e
err=$(zeromark 127.0.0.1 2>&1 >/dev/null)
status=$?
set -e
[[ $status == 127 && $err == *"libtsync.so: cannot open shared object file"* ]] \
    || fail "zeromark without libtsync.so: status $status: $err"
[[ $(pkgabout) == "orvane-tsync $version" ]] || fail "pkgabout without libtsync.so"
echo "test-lab-pc: the packages passed on the lab PC"
SCRIPT
in_root --own-net "$root" "$work/lab.sh"
rm -rf --one-file-system "$root"

# The README's demo command on a fresh machine: set-up for the demo only.
echo "test-lab-pc: the demo in a fresh $suite root"
root=$work/demo-root
fresh_root "$work" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/src"
"$src/scripts/copy-source.sh" "$root/src"
cat >"$work/demo.sh" <<'SCRIPT'
cd /src
scripts/setup.sh demo
cmake --workflow --preset demo >/tmp/demo.log 2>&1 || { cat /tmp/demo.log; echo "test-lab-pc: the demo failed" >&2; exit 1; }
grep -q '^== T0 instant minus PC send time: ' /tmp/demo.log || { cat /tmp/demo.log; exit 1; }
for tool in valgrind clang strace scdoc; do
    ! command -v "$tool" >/dev/null || { echo "test-lab-pc: the demo's set-up installed $tool" >&2; exit 1; }
done
tail -n 3 /tmp/demo.log
SCRIPT
in_root "$root" "$work/demo.sh"
echo "test-lab-pc: all checks passed"
