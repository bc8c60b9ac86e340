#!/usr/bin/env bash
# Fetches one pinned source package from Debian 13 ("trixie") through a private
# apt configuration, so the machine's own apt sources are never touched, and
# checks it against the sha256 sums pinned in scripts/source-sums/. Runs as
# the invoking user; nothing here needs root.
# Usage: scripts/debian-source.sh PACKAGE VERSION DEST_DIR
# Leaves exactly the pinned files in DEST_DIR, each checked; fails when one is
# missing or differs. Files that are not pinned are not needed: when apt
# cannot fetch them (the archive may drop a package's .dsc while still
# offering its tarballs) that is no failure, and when it does they are removed.
set -euo pipefail

package="$1"
version="$2"
dest="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

sums="$here/source-sums/${package}_$version.sha256"
if [ ! -f "$sums" ]; then
    echo "debian-source: no pinned sums for $package $version ($sums is missing)" >&2
    exit 1
fi

source "$here/apt-archive.sh"

work="${TARNWICK_CACHE:-$HOME/.cache/tarnwick}/apt-trixie"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
uri="$(archive_uri)"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main" > "$work/sources.list"

apt_opts=(
    -o "Dir::Etc::SourceList=$work/sources.list"
    -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::Cache=$work/cache"
    # apt's own sandbox user cannot enter the user's home, where the lists and
    # downloads go; run its download methods as the invoking user instead.
    -o "APT::Sandbox::User=$(id -un)"
)

# One list refresh per day is plenty for a pinned version.
if [ -z "$(find "$work/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null)" ]; then
    apt-get "${apt_opts[@]}" -qq update
fi

# Read whole: grep -q would stop reading early and fail the pipe.
offered="$(apt-cache "${apt_opts[@]}" showsrc "$package" 2>/dev/null || true)"
if ! grep -qx "Version: $version" <<< "$offered"; then
    echo "error: Debian 13 no longer offers $package $version; update the pinned version in scripts/" >&2
    exit 1
fi

mkdir -p "$dest"
cd "$dest"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
apt_status=0
apt-get "${apt_opts[@]}" -qq source --download-only "$package=$version" >"$log" 2>&1 || apt_status=$?

pinned=()
while read -r _ file; do
    pinned+=("$file")
done < "$sums"

failed=0
for file in "${pinned[@]}"; do
    if [ ! -f "$file" ]; then
        echo "debian-source: $file was not fetched" >&2
        failed=1
    fi
done
if [ "$failed" -eq 0 ] && ! sha256sum --quiet --strict -c "$sums" >&2; then
    echo "debian-source: $package $version differs from the sums pinned in $sums; not using it" >&2
    failed=1
fi
if [ "$failed" -ne 0 ]; then
    [ "$apt_status" -eq 0 ] || { echo "debian-source: apt-get source said:" >&2; cat "$log" >&2; }
    exit 1
fi

for file in *; do
    [[ " ${pinned[*]} " == *" $file "* ]] || rm -rf -- "$file"
done
