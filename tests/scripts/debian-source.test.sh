#!/usr/bin/env bash
# debian-source.sh hands over only pinned files whose sha256 matches, whatever
# apt fetched or failed to fetch. Fake apt-get and apt-cache stand in for the
# archive and serve a fixture package; the script runs from a copy beside
# pinned sums of its own.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/scripts/source-sums" "$tmp/bin" "$tmp/archive"
cp "$repo/scripts/debian-source.sh" "$repo/scripts/apt-archive.sh" "$tmp/scripts/"
cd "$tmp/archive"
echo "upstream" > pkg_1.0.orig.tar.gz
echo "component" > pkg_1.0.orig-extra.tar.gz
echo "packaging" > pkg_1.0-1.dsc
sha256sum pkg_1.0.orig.tar.gz pkg_1.0.orig-extra.tar.gz > "$tmp/scripts/source-sums/pkg_1.0-1.sha256"
cd "$tmp"

# Serves the files named in FAKE_SERVE (with FAKE_TAMPER's contents changed)
# into the current folder and exits with FAKE_APT_STATUS, as apt-get does
# when some files of a package answer 404.
cat > bin/apt-get <<EOF
#!/bin/bash
[[ " \$* " == *" source "* ]] || exit 0
for f in \$FAKE_SERVE; do cp "$tmp/archive/\$f" .; done
for f in \$FAKE_TAMPER; do echo changed >> "\$f"; done
exit "\${FAKE_APT_STATUS:-0}"
EOF
# Like the real showsrc, more than a pipe holds after the version line.
cat > bin/apt-cache <<'EOF'
#!/bin/bash
echo "Version: 1.0-1"
for i in $(seq 4000); do echo " 0123456789abcdef0123456789abcdef 1234 pkg_1.0.orig-part$i.tar.gz"; done
echo "Version: 1.0-2"
EOF
chmod +x bin/*

failures=0
# run_case NAME VERSION SERVED TAMPERED APT_STATUS EXPECT_STATUS EXPECT_FILES EXPECT_MESSAGE
run_case() {
    local name="$1" version="$2" served="$3" tampered="$4" apt_status="$5"
    local want_status="$6" want_files="$7" want_message="$8"
    local dest="$tmp/dest" status=0
    rm -rf "$dest" "$tmp/cache"
    FAKE_SERVE="$served" FAKE_TAMPER="$tampered" FAKE_APT_STATUS="$apt_status" \
        TARNWICK_CACHE="$tmp/cache" PATH="$tmp/bin:$PATH" \
        bash "$tmp/scripts/debian-source.sh" pkg "$version" "$dest" > "$tmp/out" 2>&1 || status=$?
    local files problems=()
    files="$(ls "$dest" 2>/dev/null | tr '\n' ' ' || true)"
    [ "$status" -eq "$want_status" ] || problems+=("exit status $status, expected $want_status")
    [ "$status" -ne 0 ] || [ "${files% }" = "$want_files" ] || problems+=("left '${files% }', expected '$want_files'")
    [ -z "$want_message" ] || grep -qF "$want_message" "$tmp/out" || problems+=("no message '$want_message'")
    if [ ${#problems[@]} -eq 0 ]; then
        echo "ok - $name"
    else
        echo "not ok - $name"
        printf '    %s\n' "${problems[@]}"
        sed 's/^/    | /' "$tmp/out"
        failures=$((failures + 1))
    fi
}

both="pkg_1.0.orig-extra.tar.gz pkg_1.0.orig.tar.gz"
#        name                                          version served                    tampered                   apt status files  message
run_case "intact; the unpinned .dsc is removed"         1.0-1 "$both pkg_1.0-1.dsc"       ""                         0   0      "$both" ""
run_case "the .dsc answers 404, the tarballs arrive"    1.0-1 "$both"                     ""                         100 0      "$both" ""
run_case "a pinned tarball differs"                     1.0-1 "$both"                     pkg_1.0.orig-extra.tar.gz  0   1      ""      "differs from the sums pinned"
run_case "a pinned tarball is missing"                  1.0-1 "pkg_1.0.orig.tar.gz"       ""                         100 1      ""      "pkg_1.0.orig-extra.tar.gz was not fetched"
run_case "a version without pinned sums"                1.0-2 "$both"                     ""                         0   1      ""      "no pinned sums for pkg 1.0-2"

# setup.sh stops at a failed download or check: no JUCE tree and no path to
# one for the build.
mkdir -p "$tmp/setup/scripts/juce-patches" "$tmp/setup/bin"
cp "$repo/scripts/setup.sh" "$tmp/setup/scripts/"
cp "$repo"/scripts/juce-patches/*.patch "$tmp/setup/scripts/juce-patches/"
printf '#!/bin/bash\necho "debian-source: differs from the sums pinned" >&2\nexit 1\n' > "$tmp/setup/scripts/debian-source.sh"
printf '#!/bin/bash\nprintf "install ok installed"\n' > "$tmp/setup/bin/dpkg-query"
printf '#!/bin/bash\necho 20\n' > "$tmp/setup/bin/node"
printf '#!/bin/bash\n' > "$tmp/setup/bin/npm"
chmod +x "$tmp/setup/scripts/debian-source.sh" "$tmp/setup/bin"/*
status=0
TARNWICK_CACHE="$tmp/setup/cache" PATH="$tmp/setup/bin:$PATH" \
    bash "$tmp/setup/scripts/setup.sh" > "$tmp/out" 2>&1 || status=$?
if [ "$status" -ne 0 ] && [ ! -e "$tmp/setup/cache/juce-path" ] && ! ls -d "$tmp/setup/cache"/juce-*/ >/dev/null 2>&1; then
    echo "ok - setup.sh stops when the source check fails"
else
    echo "not ok - setup.sh stops when the source check fails"
    echo "    exit status $status; juce-path: $(cat "$tmp/setup/cache/juce-path" 2>/dev/null || echo none)"
    sed 's/^/    | /' "$tmp/out"
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "debian-source: $failures case(s) failed"
    exit 1
fi
