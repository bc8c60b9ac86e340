#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine for building Tarnwick: installs the
# missing Debian packages and unpacks the pinned JUCE 8 source tree into the
# cache. Prints nothing but progress; the JUCE path is written to
# $TARNWICK_CACHE/juce-path for the build scripts.
set -euo pipefail

JUCE_VERSION="8.0.6+ds-2"
cache="${TARNWICK_CACHE:-$HOME/.cache/tarnwick}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

debian_packages=(
    build-essential cmake ninja-build pkg-config dpkg-dev xz-utils
    libwebkit2gtk-4.1-dev libgtk-3-dev libasound2-dev libfreetype-dev
    libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev libxext-dev
    libxinerama-dev libxrandr-dev libxrender-dev libjpeg-dev libpng-dev
    zlib1g-dev libgtest-dev libbenchmark-dev libebur128-dev ccache patch libxtst-dev
    # The page decodes audio files through WebKitGTK, which uses GStreamer.
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)

install_missing_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "setup: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get -qq update
        apt-get -qq install -y --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# The project's own changes to JUCE, each with its reason in its header. A
# changed or added patch unpacks the source afresh, into a tree of its own.
juce_patches=("$here"/juce-patches/*.patch)
juce_stamp() {
    { echo "$JUCE_VERSION"; cat "${juce_patches[@]}"; } | sha256sum | cut -d' ' -f1
}

fetch_juce() {
    local stamp tree
    stamp="$(juce_stamp)"
    # Keyed by content, so a tree is never changed under a build that uses it.
    tree="$cache/juce-$JUCE_VERSION-${stamp:0:12}"
    if [ -f "$tree/.tarnwick-version" ] && [ "$(cat "$tree/.tarnwick-version")" = "$stamp" ]; then
        echo "$tree"
        return
    fi
    echo "setup: fetching JUCE $JUCE_VERSION source" >&2
    local download="$cache/download/juce-$JUCE_VERSION"
    rm -rf "$download" "$tree"
    "$here/debian-source.sh" juce "$JUCE_VERSION" "$download" >&2
    # dpkg-source applies Debian's patches (system zlib, libpng and libjpeg).
    (cd "$download" && dpkg-source -q -x ./*.dsc "$tree" >&2)
    local patch
    for patch in "${juce_patches[@]}"; do
        patch -d "$tree" -p1 --quiet --forward < "$patch" >&2
    done
    echo "$stamp" > "$tree/.tarnwick-version"
    rm -rf "$download"
    echo "$tree"
}

if [ "${1:-}" = "--packages" ]; then
    shift
    install_missing_packages "$@"
    exit 0
fi

install_missing_packages "${debian_packages[@]}"
mkdir -p "$cache"
juce_dir="$(fetch_juce)"
echo "$juce_dir" > "$cache/juce-path"
echo "setup: JUCE at $juce_dir"
