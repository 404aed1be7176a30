#!/bin/bash
# The board monitor under the init system it is made for: two fresh Debian
# roots booted with systemd (systemd-nspawn -b), each with the runtime and
# emulator packages and Debian's prometheus-node-exporter, installed before
# the package in the first and after it in the second. In both, the
# installation refuses nothing and leaves the link and directories that
# orvane-tsync-monitor(8) describes, and the node exporter (on a loopback
# address of this run's own) serves the empty metrics file without a scrape
# error. In the first, with the man page's rehearsal drop-in on an emulated
# board and the timer enabled, the node exporter serves board_up 1 with an
# offset and an uncertainty once the timer has run the service, then, the
# board removed, board_up 0 after the timer's next run, with brdoffset's
# reason in the service's journal. In the second, systemd-analyze security
# rates the service "OK" or better, and the service opens a board's device
# node (the vendor library's stand-in) under its device policy, whose
# devices are those the man page names. No run may be killed by a signal.
#   scripts/test-monitor-booted.sh DEB_DIR
# Needs root (debootstrap, systemd-nspawn, cgroups) and Debian's mirror (for
# the roots' systemd and node exporter); the booted roots have no network
# but their own loopback. ORVANE_ROOT_CACHE=DIR shares the pristine root
# with scripts/test-lab-pc.sh.
set -euo pipefail
debs=$(realpath "$1")
src=$(realpath "$(dirname "$0")/..")
. "$src/scripts/common.sh"
needs_root "debootstrap, systemd-nspawn, cgroups"
for tool in debootstrap systemd-nspawn nsenter setpriv cc; do
    command -v "$tool" >/dev/null || fail "needs $tool (scripts/setup.sh ci installs it)"
done
lab_packages "$debs"
# Each step's line gives the seconds since the start.
say() { echo "test-monitor-booted: $* (at ${SECONDS} s)"; }

# ---- leaving the machine as it was ------------------------------------------
# Each container runs in cgroups of this run's own (nspawn puts its payload
# and supervisor cgroups in its own, so two runs would otherwise share them),
# with nspawn as the first process of a PID namespace that dies with this
# shell: the kernel then kills the container too (nspawn's own death would
# not), and its mounts go with it. A signal or a failure kills the
# containers and removes what they and this run made. After a SIGKILL
# of this shell only empty cgroups, nspawn's notes under /run and the work
# directory stay behind: the next run removes those of runs that are gone.
work_prefix=/var/tmp/orvane-booted-
cgroup_prefix=orvane-booted-
nspawn_run=/run/systemd/nspawn

# The cgroup directories this shell is in, where nspawn makes its own: the
# unified hierarchy's and, on a hybrid host, the name=systemd one's.
own_cgroups() {
    local controllers path mount
    while IFS=: read -r _ controllers path; do
        case $controllers in
            "") mount=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts) ;;
            name=systemd) mount=$(awk '$3 == "cgroup" && $4 ~ /(^|,)name=systemd(,|$)/ { print $2; exit }' /proc/self/mounts) ;;
            *) continue ;;
        esac
        [[ -n $mount ]] && echo "${mount%/}${path%/}"
    done </proc/self/cgroup
}

# Removes what the run with work directory DIR and process id RUN left once
# its containers are gone: its cgroups (deepest first), nspawn's notes of
# its machines, nspawn's directories under /run that it made (where no
# other run uses them), and DIR.
remove_run() {
    local dir=$1 run=$2 base cg
    for base in $(own_cgroups); do
        for cg in "$base/$cgroup_prefix$run"-*; do
            if [[ -d $cg ]]; then find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null; fi
        done
    done
    rm -rf "$nspawn_run/propagate/$cgroup_prefix$run"-*
    cat "$dir"/*.lock-name 2>/dev/null | xargs -r rm -f
    xargs -r rmdir 2>/dev/null <"$dir/made"
    rm -rf --one-file-system "$dir"
}

# What runs killed with SIGKILL left.
for dir in "$work_prefix"*; do
    [[ -f $dir/run ]] || continue
    run=$(<"$dir/run")
    kill -0 "$run" 2>/dev/null || remove_run "$dir" "$run" || true
done

work=$(mktemp -d "${work_prefix}XXXXXX")
echo $$ >"$work/run"
# nspawn's directories under /run that this run makes, deepest first.
for dir in "$nspawn_run/locks" "$nspawn_run/propagate" "$nspawn_run"; do
    [[ -d $dir ]] || echo "$dir"
done >"$work/made"

declare -A nspawn_pid=() init_pid=()
cleanup() {
    set +e
    local name
    for name in "${!nspawn_pid[@]}"; do stop_container "$name" now; done
    remove_run "$work" $$
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- the containers -----------------------------------------------------------

# Boots the root $work/NAME as the container NAME and waits until its
# systemd is up. The container's systemd gets the unified cgroup hierarchy
# and the bpf() system call, so that a unit's DevicePolicy= and
# IPAddressDeny= hold in it as on a lab PC; its network is its own loopback
# alone.
boot() {
    local name=$1 root=$work/$1 base cg cgroups=() state
    for base in $(own_cgroups); do
        cg=$base/$name
        mkdir "$cg"
        cgroups+=("$cg")
    done
    # nspawn's lock of the root, by its inode, which a killed nspawn leaves.
    echo "$nspawn_run/locks/inode-$(stat -c '%d:%i' "$root")" >"$work/$name.lock-name"
    (
        for cg in "${cgroups[@]}"; do echo "$BASHPID" >"$cg/cgroup.procs"; done
        exec setpriv --pdeathsig KILL -- unshare --pid --fork --kill-child --mount-proc -- \
            env SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -D "$root" -b -M "$name" \
            --register=no --keep-unit --console=pipe --private-network --system-call-filter=bpf
    ) </dev/null >"$work/$name.console" 2>&1 &
    nspawn_pid[$name]=$!
    local nspawn
    for _ in $(seq 600); do
        nspawn=$(pgrep -P "${nspawn_pid[$name]}" -x systemd-nspawn || true)
        [[ -n $nspawn ]] && init_pid[$name]=$(pgrep -P "$nspawn" -x systemd || true)
        [[ -n ${init_pid[$name]:-} ]] && break
        kill -0 "${nspawn_pid[$name]}" 2>/dev/null || { cat "$work/$name.console"; fail "$name did not boot"; }
        sleep 0.1
    done
    [[ -n ${init_pid[$name]:-} ]] || fail "$name: no systemd after 60 s"
    for _ in $(seq 1200); do
        state=$(nsenter -t "${init_pid[$name]}" -a systemctl is-system-running 2>/dev/null || true)
        [[ $state == running || $state == degraded ]] && return 0
        sleep 0.1
    done
    cat "$work/$name.console"
    fail "$name: systemd is '$state' after 120 s"
}

# Powers the container off and waits for nspawn to end; kills its PID
# namespace after 30 s, or at once with "now" (on a failure or a signal,
# where nothing in it is worth a clean shut-down).
stop_container() {
    local name=$1 pid=${nspawn_pid[$1]}
    if [[ ${2:-} != now && -n ${init_pid[$name]:-} ]]; then
        nsenter -t "${init_pid[$name]}" -a systemctl poweroff --no-block >/dev/null 2>&1 || true
        for _ in $(seq 300); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset "nspawn_pid[$name]" "init_pid[$name]"
}

# Runs the checks' prelude and then SCRIPT in the booted container NAME,
# with a clean environment. In the background, so that a signal to this
# shell is handled at once; the container's power-off ends the script.
inside() {
    local name=$1 script=$2
    cat "$work/prelude.sh" "$script" >"$work/$name/root/step.sh"
    nsenter -t "${init_pid[$name]}" -a \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 NAME="$name" \
        bash -euo pipefail /root/step.sh &
    wait "$!"
}

# ---- the roots ----------------------------------------------------------------

early=$cgroup_prefix$$-early
late=$cgroup_prefix$$-late
say "two fresh roots with systemd"
fresh_root "$work" "$work/$early"
cp /etc/resolv.conf "$work/$early/etc/resolv.conf"
# systemd to boot, and the node exporter's package fetched for both roots:
# the booted roots install from their own archive, without network.
cat >"$work/systemd.sh" <<'SCRIPT'
export DEBIAN_FRONTEND=noninteractive
{ apt-get update -qq &&
  apt-get install -qq -y --no-install-recommends systemd systemd-sysv dbus &&
  apt-get install -qq -y --no-install-recommends --download-only prometheus-node-exporter; } >/tmp/apt.log 2>&1 \
    || { cat /tmp/apt.log; echo "test-monitor-booted (in the root): apt-get failed" >&2; exit 1; }
SCRIPT
in_root "$work/$early" "$work/systemd.sh"
cp -a "$work/$early" "$work/$late"
for root in "$work/$early" "$work/$late"; do
    mkdir "$root/root/debs"
    cp "$runtime" "$emulator" "$root/root/debs/"
done
# The board vendor's library, as a lab installs it: here a stand-in that
# opens the board's device node.
cc -shared -fPIC -Wall -Wextra -Werror -I"$src/driver" -Wl,-soname,libtsync.so \
   -o "$work/$late/usr/local/lib/libtsync.so" "$src/standins/libtsync/tsync_standin.c"

# ---- the checks, in the containers -------------------------------------------

cat >"$work/prelude.sh" <<'SCRIPT'
fail() { echo "test-monitor-booted ($NAME): $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive SYSTEMD_COLORS=0 SYSTEMD_PAGER=
service=orvane-tsync-monitor.service
textfiles=/var/lib/prometheus/node-exporter
metrics=/var/lib/orvane-tsync-monitor/orvane-tsync.prom
dropins=/etc/systemd/system/$service.d
# The node exporter's address: each container has a network of its own, so
# any of its loopback addresses is this run's own; neither the node
# exporter's default address nor its port, so that only ARGS= leads there.
address=127.0.10.1

apt_install() {
    apt-get install -y --no-install-recommends -o Dpkg::Options::=--force-confold "$@" >>/root/apt.log 2>&1 \
        || { cat /root/apt.log; fail "apt-get install $*"; }
}
# The node exporter on this run's address, set before its installation
# starts it.
install_exporter() {
    echo "ARGS=\"--web.listen-address=$address:39100\"" >/etc/default/prometheus-node-exporter
    apt_install prometheus-node-exporter
}
install_package() { apt_install /root/debs/*.deb; }

# The node exporter's metrics (the body of GET /metrics); waits for it to
# listen.
scrape() {
    local _
    for _ in $(seq 300); do
        { exec 3<>"/dev/tcp/$address/39100"; } 2>/dev/null && break
        sleep 0.1
    done
    { : >&3; } 2>/dev/null || fail "nothing listens on $address:39100: $(systemctl status prometheus-node-exporter)"
    printf 'GET /metrics HTTP/1.0\r\nHost: %s\r\n\r\n' "$address" >&3
    sed '1,/^\r$/d' <&3
    exec 3<&-
}
# The value of one sample, or nothing; a sample's value as a number, or its
# absence ("").
sample() { awk -v name="$1" '$1 == name { print $2 }' /root/scrape; }
expect() {
    local got
    got=$(sample "$1")
    [[ -z $2 && -z $got ]] || awk -v got="$got" -v want="$2" 'BEGIN { exit !(got != "" && want != "" && got + 0 == want + 0) }' \
        || fail "the node exporter serves $1 '$got', not '$2': $(grep -E '^(orvane_tsync|node_textfile)_' /root/scrape)"
}

# After either order of installation: nothing refused, the link and the
# directories as orvane-tsync-monitor(8) says, the empty file served.
installed() {
    ! grep -iE 'unsafe|refus|fail|error' /root/apt.log || fail "the installation said the above"
    systemctl is-active --quiet prometheus-node-exporter || fail "the node exporter: $(systemctl status prometheus-node-exporter)"
    [[ $(stat -c '%U:%G %a' /var/lib/prometheus) == "prometheus:prometheus 755" &&
       $(stat -c '%U:%G %a' $textfiles) == "root:root 755" &&
       $(stat -c '%U:%G %a' /var/lib/orvane-tsync-monitor) == "orvane-tsync-monitor:tsync 755" &&
       $(stat -c '%U:%G %a %s' $metrics) == "orvane-tsync-monitor:tsync 644 0" ]] \
        || fail "after the installation: $(ls -ld /var/lib/prometheus $textfiles /var/lib/orvane-tsync-monitor $metrics)"
    [[ $(readlink $textfiles/orvane-tsync.prom) == ../../orvane-tsync-monitor/orvane-tsync.prom ]] \
        || fail "$textfiles: $(ls -l $textfiles)"
    scrape >/root/scrape
    expect node_textfile_scrape_error 0
    expect "node_textfile_mtime_seconds{file=\"$textfiles/orvane-tsync.prom\"}" "$(stat -c %Y $metrics)"
}

# Waits until the service's journal holds the line; the journal reads
# standard error as a stream, which may come in after the run has ended.
in_journal() {
    local _
    for _ in $(seq 300); do
        journalctl -u $service -o cat | grep -qxF "$1" && return
        sleep 0.1
    done
    fail "the journal lacks '$1': $(journalctl -u $service -o cat)"
}

# No run of the service ended by a signal, a timeout's included.
no_kills() {
    local log
    log=$(journalctl -u $service -o cat)
    ! grep -E 'code=(killed|dumped)|timed out' <<<"$log" || fail "a run was killed: $log"
}
SCRIPT

# The first root: the node exporter first, then the package; the rehearsal
# of orvane-tsync-monitor(8), and the timer enabled.
cat >"$work/early-1.sh" <<'SCRIPT'
install_exporter
install_package
installed
install -d -m 2775 -g tsync /var/lib/orvane-tsync/rehearsal
tsyncemu --dir /var/lib/orvane-tsync/rehearsal create 0 --offset 1500000 >/dev/null
chmod g+w /var/lib/orvane-tsync/rehearsal/*
mkdir -p $dropins
cat >$dropins/rehearsal.conf <<'DROPIN'
[Service]
Environment=LD_LIBRARY_PATH=/usr/lib/orvane-tsync/emulator
Environment=TSYNC_EMULATOR_DIR=/var/lib/orvane-tsync/rehearsal
ReadWritePaths=/var/lib/orvane-tsync/rehearsal
SystemCallFilter=fchown
DROPIN
systemctl daemon-reload
systemctl enable --now --quiet orvane-tsync-monitor.timer
SCRIPT

# Then, the timer's runs: one on the board, one on the board removed. The
# service is never started but by the timer.
cat >"$work/early-2.sh" <<'SCRIPT'
# When the last run started (monotonic microseconds; 0 before the first).
last_start() { systemctl show -P ExecMainStartTimestampMonotonic $service; }
# Waits until a run later than the one that started at $1 has ended.
next_run() {
    local _
    for _ in $(seq 1500); do   # the timer fires every minute
        [[ $(last_start) != "$1" && $(systemctl show -P ActiveState $service) != activating ]] && return
        sleep 0.1
    done
    fail "the timer did not run the service in 150 s: $(systemctl status orvane-tsync-monitor.timer $service)"
}
next_run 0
scrape >/root/scrape
expect 'orvane_tsync_board_up{board="0"}' 1
expect node_textfile_scrape_error 0
offset=$(sample 'orvane_tsync_board_offset_seconds{board="0"}')
uncertainty=$(sample 'orvane_tsync_board_offset_uncertainty_seconds{board="0"}')
# The emulated board runs 1.5 ms ahead: within the uncertainty of the offset.
awk -v o="$offset" -v u="$uncertainty" 'BEGIN { d = o - 0.0015; exit !(u != "" && u > 0 && (d < 0 ? -d : d) <= u) }' \
    || fail "offset '$offset', uncertainty '$uncertainty': not 1.5 ms"

# A run that started before the removal may have read the board: the one
# to look at is the next. (systemd records a run's start as it forks it,
# before it answers another query: a run begun before the removal shows.)
tsyncemu --dir /var/lib/orvane-tsync/rehearsal remove 0 >/dev/null
next_run "$(last_start)"
scrape >/root/scrape
expect 'orvane_tsync_board_up{board="0"}' 0
expect 'orvane_tsync_board_offset_seconds{board="0"}' ""
expect node_textfile_scrape_error 0
[[ $(systemctl show -P Result $service) == exit-code && $(systemctl show -P ExecMainStatus $service) == 1 ]] \
    || fail "the run on the board removed: $(systemctl status $service)"
in_journal 'brdoffset: TSYNC_open on /dev/tsyncpci0 failed with code 1: TSYNC_RC_NO_DEVICE: no board at this device path'
[[ $(systemctl show -P LastTriggerUSecMonotonic orvane-tsync-monitor.timer) != 0 ]] || fail "the timer never fired"
no_kills
SCRIPT

# The second root: the package first, then the node exporter; the shipped
# service's rating, and a run on a board's device node.
cat >"$work/late.sh" <<'SCRIPT'
install_package
install_exporter
installed

rating=$(systemd-analyze security $service | sed -n "s/^→ Overall exposure level for $service: \([0-9.]* [A-Z]*\).*/\1/p")
echo "test-monitor-booted: systemd-analyze security: $rating"
[[ $rating =~ ^[0-9.]+\ (SAFE|OK) ]] || fail "systemd-analyze security rates the service '$rating'"

# The container enforces device policies, so the service's run below shows
# that what it allows is enough; and it allows what the man page names.
! systemd-run --quiet --wait --pipe -p DevicePolicy=strict -p DeviceAllow='/dev/null rw' head -c1 /dev/zero >/dev/null 2>&1 \
    || fail "device policies do not hold in the container"
[[ $(systemctl show -P DevicePolicy $service) == strict ]] || fail "DevicePolicy=$(systemctl show -P DevicePolicy $service)"
allowed=$(systemctl show -p DeviceAllow $service | sort)
[[ $allowed == $'DeviceAllow=/dev/null rw\nDeviceAllow=/dev/tsyncpci0 rw' ]] \
    || fail "the devices allowed: $allowed"

# The board's node as the udev rule leaves it; a character device that
# opens for reading and writing (the stand-in only opens it).
ldconfig
mknod -m 0660 /dev/tsyncpci0 c 1 7
chgrp tsync /dev/tsyncpci0
mkdir -p $dropins
printf '[Service]\nEnvironment=TSYNC_STANDIN_DEVICE=1\n' >$dropins/standin.conf
systemctl daemon-reload
systemctl start $service || fail "the service on the board's node: $(journalctl -u $service -o cat)"
scrape >/root/scrape
expect 'orvane_tsync_board_up{board="0"}' 1
expect node_textfile_scrape_error 0

# Without its directory a run fails with brdoffset's own reason, not in the
# unit's set-up ("-" in ReadWritePaths=).
rm -r /var/lib/orvane-tsync-monitor
! systemctl start $service 2>/dev/null || fail "the service ran without its directory"
[[ $(systemctl show -P ExecMainStatus $service) == 1 ]] || fail "without its directory: $(systemctl status $service)"
in_journal "brdoffset: cannot write metrics $metrics: No such file or directory"
no_kills
SCRIPT

say "the node exporter before the package, the rehearsal, the timer enabled"
boot "$early"
inside "$early" "$work/early-1.sh"

# While the first root's timer waits for its minute.
say "the node exporter after the package, the service's rating and devices"
boot "$late"
inside "$late" "$work/late.sh"
stop_container "$late"

say "the timer's runs on the emulated board, then on the board removed"
inside "$early" "$work/early-2.sh"
stop_container "$early"
say "all checks passed"
