#!/usr/bin/env bash
# Fetches one pinned source package from Debian 13 ("trixie") through a private
# apt configuration, so the machine's own apt sources are never touched.
# Usage: scripts/debian-source.sh PACKAGE VERSION DEST_DIR
# Leaves the package's files (.dsc and tarballs) in DEST_DIR.
set -euo pipefail

package="$1"
version="$2"
dest="$3"

# The archive address comes from this machine's apt configuration: the first
# URIs line of a deb822 source, or the first plain one-line "deb" entry.
archive_uri() {
    local uri=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
        [ -n "$uri" ] && break
    done
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($i !~ /security/) { print $i; exit } } }' /etc/apt/sources.list)
    fi
    if [ -z "$uri" ]; then
        echo "error: no Debian archive address found in /etc/apt" >&2
        exit 1
    fi
    echo "$uri"
}

work="${TARNWICK_CACHE:-$HOME/.cache/tarnwick}/apt-trixie"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
chmod -R 755 "$work"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(archive_uri) trixie main" > "$work/sources.list"

apt_opts=(
    -o "Dir::Etc::SourceList=$work/sources.list"
    -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::Cache=$work/cache"
    # The cache lives under root's home, which apt's sandbox user cannot enter.
    -o "APT::Sandbox::User=root"
)

# One list refresh per day is plenty for a pinned version.
if [ -z "$(find "$work/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null)" ]; then
    apt-get "${apt_opts[@]}" -qq update
fi

if ! apt-cache "${apt_opts[@]}" showsrc "$package" 2>/dev/null | grep -qx "Version: $version"; then
    echo "error: Debian 13 no longer offers $package $version; update the pinned version in scripts/" >&2
    exit 1
fi

mkdir -p "$dest"
cd "$dest"
apt-get "${apt_opts[@]}" -qq source --download-only "$package=$version"
