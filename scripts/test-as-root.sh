#!/bin/bash
# The README's test command, run as root on a fresh machine, leaves it as
# it found it: in a fresh Debian root (debootstrap, minbase), on a copy of
# the source, `scripts/setup.sh test && cmake --workflow --preset test`,
# then the tests that change the machine (label machine) once more, killed
# halfway with SIGKILL of their whole process group. After each, the root's
# accounts (/etc/passwd, group, shadow, gshadow, subuid, subgid), the
# kernel's fs.protected_symlinks and fs.protected_regular and its NTP state
# of the PC clock, which the root shares with the machine, are as they
# were before.
#   scripts/test-as-root.sh
# Needs root (debootstrap, chroot, namespaces) and Debian's mirror.
# ORVANE_ROOT_CACHE=DIR: the pristine root is made there once and kept.
set -euo pipefail
src=$(realpath "$(dirname "$0")/..")
. "$src/scripts/common.sh"
needs_root "debootstrap, chroot, namespaces"

work=$(mktemp -d /var/tmp/orvane-root-XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT

echo "test-as-root: a fresh Debian root"
root=$work/root
fresh_root "$work" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/src"
"$src/scripts/copy-source.sh" "$root/src"
# What the tests may change for a while, read in the root. The protections
# and the NTP state are read under the locks that the tests hold while they
# have them changed (zmtest::protections_setting, zmtest::ntp_setting), so
# another run's change never shows. Of the NTP state, the status word, the
# estimated error, and whether the maximum error is at the kernel's limit
# (16 s): below it, the kernel grows it every second.
cat >"$work/machine.sh" <<'SCRIPT'
machine() {
    local file
    for file in passwd group shadow gshadow subuid subgid; do
        echo "== /etc/$file"
        cat "/etc/$file" 2>/dev/null || echo "(none)"
    done
    echo "== fs.protected_symlinks, fs.protected_regular"
    flock /run/lock/orvane-tsync-test-name-protections.lock \
        cat /proc/sys/fs/protected_symlinks /proc/sys/fs/protected_regular
    echo "== the kernel's NTP state: status, estimated error, maximum error at its limit"
    # perl-base is in a fresh root, python not yet: adjtimex by its number.
    flock /run/lock/orvane-tsync-test-ntp.lock perl -e '
my %number = (x86_64 => 159, aarch64 => 171);
my $n = $number{$ARGV[0]} // die "adjtimex: no number for $ARGV[0]\n";
my $t = "\0" x 512;
syscall($n, $t) >= 0 or die "adjtimex: $!\n";
my ($maximum, $estimated, $status) = unpack("x24 q q l", $t);
print "$status $estimated ", ($maximum >= 16000000 ? "yes" : "no"), "\n";' "$(uname -m)"
}
SCRIPT

# The set-up, with the machine's network for the mirror.
cat "$work/machine.sh" - >"$work/setup.sh" <<'SCRIPT'
machine >/tmp/before
cd /src
scripts/setup.sh test
SCRIPT

# The rest on loopback alone, with the machine's locks.
cat "$work/machine.sh" - >"$work/check.sh" <<'SCRIPT'
fail() { echo "test-as-root (in the root): $*" >&2; exit 1; }
cd /src
# As on a machine of one's own: a tool that the test set-up does not
# install skips its tests.
unset CI

# A test's guard puts back what its test left, after the test's end: wait
# for the last one to end (a minute at most; then what still runs).
guards_gone() {
    local stat line _
    for _ in $(seq 600); do
        for stat in /proc/[0-9]*/stat; do
            read -r line <"$stat" 2>/dev/null || continue
            [[ $line == *" (machine_guard) "[!Z]* ]] && { sleep 0.1; continue 2; }
        done
        return 0
    done
    for stat in /proc/[0-9]*/stat; do
        read -r line <"$stat" 2>/dev/null && echo "$line" | cut -d' ' -f1-4
        tr '\0' ' ' <"${stat%stat}cmdline" 2>/dev/null; echo
    done >&2
    fail "a test's guard still runs after a minute"
}
before=$(cat /tmp/before)
as_before() {
    local now
    guards_gone
    now=$(machine)
    [[ $now == "$before" ]] || { diff <(echo "$before") <(echo "$now") >&2; fail "$1 left the machine changed"; }
}

cmake --workflow --preset test >/tmp/test.log 2>&1 ||
    { grep -Ev '^ +Start |Test +#.* Passed ' /tmp/test.log | tail -n 400; fail "the README's test command failed"; }
grep -E '^(100% tests passed|Total Test time)' /tmp/test.log
as_before "the README's test command"

# The lab tests again, killed halfway: once a lab's users are made and the
# protections switched (read here without the lock, only to choose the
# moment), all of ctest's process group at once.
rest=$(grep -A 2 '^== fs.protected_symlinks' <<<"$before" | tail -n 2)
setsid ctest --test-dir build/dev -L machine -j2 >/tmp/killed.log 2>&1 &
lab=$!   # setsid of a background job runs ctest itself, leading its group
while :; do
    held=$(cat /proc/sys/fs/protected_symlinks /proc/sys/fs/protected_regular)
    users=$(grep -c '^zm' /etc/passwd) || true
    ((users > 0)) && [[ $held != "$rest" ]] && break
    [[ -n $(jobs -rp) ]] || { cat /tmp/killed.log; fail "the lab tests ended before they held users and protections"; }
    sleep 0.02
done
kill -KILL -- -"$lab"
{ wait "$lab"; } 2>/dev/null || true
echo "test-as-root: the lab tests killed holding $users users and the protections at" $held
as_before "the lab tests killed halfway"
SCRIPT
start=$SECONDS
in_root --host-locks "$root" "$work/setup.sh"
echo "test-as-root: set up in $((SECONDS - start)) s"
start=$SECONDS
in_root --own-net --host-locks "$root" "$work/check.sh"
echo "test-as-root: the machine was left as found ($((SECONDS - start)) s for the tests)"
