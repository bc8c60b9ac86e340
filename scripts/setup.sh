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
    zlib1g-dev libgtest-dev libbenchmark-dev libebur128-dev ccache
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

fetch_juce() {
    local tree="$cache/juce-$JUCE_VERSION"
    if [ -f "$tree/.tarnwick-version" ] && [ "$(cat "$tree/.tarnwick-version")" = "$JUCE_VERSION" ]; then
        echo "$tree"
        return
    fi
    echo "setup: fetching JUCE $JUCE_VERSION source" >&2
    local download="$cache/download/juce-$JUCE_VERSION"
    rm -rf "$download" "$tree"
    "$here/debian-source.sh" juce "$JUCE_VERSION" "$download" >&2
    # dpkg-source applies Debian's patches (system zlib, libpng and libjpeg).
    (cd "$download" && dpkg-source -q -x ./*.dsc "$tree" >&2)
    echo "$JUCE_VERSION" > "$tree/.tarnwick-version"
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
