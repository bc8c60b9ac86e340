#!/usr/bin/env bash
# Newcomer check (not part of CI): makes a fresh Debian 12 root with
# debootstrap, with the sources a normal install has (bookworm,
# bookworm-updates, bookworm-security, from this machine's archive address),
# creates an ordinary user with sudo rights in it, clones this repository's
# current commit into that user's home and runs the README's two commands
# there as that user. Prints each step's result and time, what ran through
# sudo, and whether anything in the user's home or root's home went wrong.
#
# Needs root (debootstrap, chroot, mounts) and about 6 GB of disk. Everything
# mounted is unmounted on exit, failure included; the root stays for a look
# and is replaced by the next run. With --again the next run keeps it: the
# clone moves to the current commit and the two commands run again there (a
# second run, or the rest after a failed step).
# Usage: sudo scripts/newcomer-check.sh [--again] [DIR]
#        (DIR defaults to /var/tmp/tarnwick-newcomer)
set -euo pipefail

again=0
if [ "${1:-}" = --again ]; then
    again=1
    shift
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
dir="$(realpath -m "${1:-/var/tmp/tarnwick-newcomer}")"
root="$dir/root"
logs="$dir/logs"
user=newcomer
suite=bookworm

if [ "$(id -u)" -ne 0 ]; then
    echo "newcomer-check: run as root (it uses debootstrap, chroot and mount)" >&2
    exit 1
fi
source "$here/apt-archive.sh"
archive="$(archive_uri)"
security="$(archive_uri security)"
commit="$(git -C "$repo" rev-parse HEAD)"

# Everything mounted under the root, deepest first.
mounts_under() {
    findmnt -rn -o TARGET | awk -v r="$1" 'index($0, r "/") == 1 || $0 == r' | sort -r
}

# Processes whose root directory is the chroot (left-overs of a failed step).
stop_chroot_processes() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null
    done
    return 0
}

release_root() {
    local m
    [ -d "$root" ] || return 0
    stop_chroot_processes
    for m in $(mounts_under "$root"); do
        umount "$m" 2>/dev/null || umount -l "$m"
    done
}
results=()
# step NAME COMMAND...: runs it with its output in $logs/NAME.log, records
# the result and the time; a failed step ends the check.
step() {
    local name="$1" start status=0
    local log="$logs/${name//[^A-Za-z0-9.-]/_}.log"
    shift
    start=$SECONDS
    echo "== $name"
    "$@" >"$log" 2>&1 || status=$?
    local took=$((SECONDS - start))
    local line
    line="$(printf '%-28s %-6s %4dm%02ds' "$name" "$([ $status -eq 0 ] && echo ok || echo FAILED)" $((took / 60)) $((took % 60)))"
    results+=("$line")
    echo "   $line"
    if [ "$status" -ne 0 ]; then
        echo "--- last lines of $log" >&2
        tail -n 40 "$log" >&2
        summary
        exit 1
    fi
}

summary() {
    echo
    echo "== newcomer check of $commit, in $root"
    printf '   %s\n' "${results[@]}"
}

in_root() { chroot "$root" "$@"; }

# Runs a command line in the clone as the ordinary user, with a login's
# plain environment.
as_user() {
    in_root runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" LOGNAME="$user" \
        SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
        NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
        bash -c "cd ~/tarnwick && $1" </dev/null
}

make_root() {
    debootstrap --include=sudo "$suite" "$root" "$archive"
}

prepare_root() {
    cat > "$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $archive
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    rm -f "$root/etc/apt/sources.list"
    # What this machine's apt needs to reach its archive (a mirror's expired
    # dates, a proxy) holds inside too.
    apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy) ' \
        > "$root/etc/apt/apt.conf.d/90host-archive" || true
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    # As the installer writes it, so that sudo finds its own host name.
    printf '127.0.1.1\t%s\n' "$(hostname)" >> "$root/etc/hosts"
    # The local certificate authorities this machine adds, so that apt and npm
    # inside trust the same registries once ca-certificates is installed.
    if [ -d /usr/local/share/ca-certificates ]; then
        cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
    fi

    mount_root
    in_root apt-get -qq update
    in_root useradd --create-home --shell /bin/bash --groups sudo "$user"
    # The sudo group's rights as a Debian install gives them, without the
    # password prompt so the check runs unattended; every command is logged.
    printf '%s\n' "Defaults:$user logfile=/var/log/sudo-$user.log, loglinelen=0" "$user ALL=(ALL) NOPASSWD: ALL" \
        > "$root/etc/sudoers.d/$user"
    chmod 440 "$root/etc/sudoers.d/$user"
    git clone -q --no-hardlinks "$repo" "$root/home/$user/tarnwick"
    checkout_commit
}

# The clone in the user's home at the commit under test, owned by the user.
checkout_commit() {
    local clone="$root/home/$user/tarnwick"
    # The clone belongs to the user; git here runs as root.
    local git=(git -c "safe.directory=$clone" -C "$clone")
    "${git[@]}" fetch -q "$repo" "$commit"
    "${git[@]}" checkout -q --detach "$commit"
    chown -R "$(in_root id -u "$user"):$(in_root id -g "$user")" "$clone"
    echo "checked out $commit"
}

mount_root() {
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    mount -t tmpfs -o mode=755,nosuid,nodev run "$root/run"
    # X displays are found through lock files in /tmp and listen on abstract
    # sockets, which the root shares with this machine: with /tmp shared too,
    # xvfb-run inside picks a display number that no X server here holds.
    mount --bind /tmp "$root/tmp"
}

# What each README command ran through sudo.
sudo_commands() {
    local log="$root/var/log/sudo-$user.log"
    if [ -s "$log" ]; then
        sed -n 's/.*COMMAND=/   /p' "$log" | cut -c1-400
        : > "$log"
    else
        echo "   (nothing)"
    fi
}

check_homes() {
    local bad
    bad="$(find "$root/home/$user" ! -user "$(in_root id -u "$user")" -printf '%P\n' | head -n 20)"
    if [ -n "$bad" ]; then
        echo "files in /home/$user not owned by $user:"
        echo "$bad"
        return 1
    fi
    for p in .cache/tarnwick .vst3 .npm; do
        if [ -e "$root/root/$p" ]; then
            echo "root's home has $p: something ran as root that should not"
            return 1
        fi
    done
    test -f "$root/home/$user/.vst3/Tarnwick.vst3/Contents/x86_64-linux/Tarnwick.so"
    echo "bundle in /home/$user/.vst3, caches in /home/$user/.cache, nothing in root's home"
}

main() {
    trap release_root EXIT
    trap 'exit 130' INT TERM
    # Never remove a tree with a mount inside it (a bound /dev would go with it).
    release_root
    if [ -n "$(mounts_under "$root")" ]; then
        echo "newcomer-check: still mounted under $root; not touching it" >&2
        exit 1
    fi
    if [ "$again" -eq 1 ]; then
        [ -d "$root/home/$user/tarnwick" ] || { echo "newcomer-check: no earlier root in $dir" >&2; exit 1; }
        mkdir -p "$logs"
        step mount-root mount_root
        step checkout checkout_commit
        : > "$root/var/log/sudo-$user.log"
    else
        rm -rf --one-file-system "$dir"
        mkdir -p "$root" "$logs"
        step debootstrap make_root
        step prepare-root prepare_root
    fi
    step "build.sh (as $user)" as_user "bash scripts/build.sh"
    echo "   through sudo:"
    sudo_commands
    step "test.sh (as $user)" as_user "bash scripts/test.sh"
    echo "   through sudo:"
    sudo_commands
    step homes check_homes
    summary
}

# Read whole before it runs: the check takes an hour, and the file may change.
main; exit
