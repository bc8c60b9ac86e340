#!/usr/bin/env bash
# Prepares a Debian 12 machine for building Tarnwick: installs the missing
# Debian packages and unpacks the pinned JUCE 8 source tree into the cache.
# Prints nothing but progress; the JUCE path is written to
# $TARNWICK_CACHE/juce-path. The build scripts ask `setup.sh --juce-dir`
# instead: that file names the tree of whichever checkout set up last.
#
# Run it as yourself: the missing packages are listed and installed through
# sudo in one step, and nothing else runs as root. Run as root, it needs no
# sudo.
#
# Usage: scripts/setup.sh               packages of the build, and JUCE
#        scripts/setup.sh --tests       packages of the build and of every test
#                                       stage (one install step), and JUCE
#        scripts/setup.sh --for GROUP...   packages of those groups only
#        scripts/setup.sh --packages PACKAGE...   those packages only
#        scripts/setup.sh --juce-dir    prints the JUCE tree of this checkout's
#                                       pin and patches (installs nothing)
set -euo pipefail
# fetch_juce runs in a command substitution, where errexit is otherwise off:
# a failed download or check must stop the set-up, not reach the build.
shopt -s inherit_errexit

JUCE_VERSION="8.0.6+ds-2"
cache="${TARNWICK_CACHE:-$HOME/.cache/tarnwick}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# "nodejs" and "npm" stand for the commands: a working Node.js of the version
# below or newer, wherever it came from, is kept as it is.
node_major_min=18

build_packages=(
    build-essential cmake ninja-build pkg-config dpkg-dev xz-utils ca-certificates
    libwebkit2gtk-4.1-dev libgtk-3-dev libasound2-dev libfreetype-dev
    libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev libxext-dev
    libxinerama-dev libxrandr-dev libxrender-dev libjpeg-dev libpng-dev
    zlib1g-dev libgtest-dev libbenchmark-dev libebur128-dev ccache patch libxtst-dev
    # The page decodes audio files through WebKitGTK, which uses GStreamer.
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    # The page's fonts are generated at build time (make-web-assets.sh).
    nodejs npm fonts-inter-variable python3-fonttools python3-brotli
)
# The frame-format tests switch to a locale that writes decimal commas.
native_test_packages=(locales-all)
editor_packages=(xvfb xauth dbus-daemon locales-all procps)
web_packages=(chromium nodejs npm fonts-inter-variable python3-fonttools python3-brotli)
fuzz_packages=(clang-14 libclang-rt-14-dev)

group_packages() {
    case "$1" in
        build) echo "${build_packages[*]}" ;;
        native-tests) echo "${native_test_packages[*]}" ;;
        editor) echo "${editor_packages[*]}" ;;
        web) echo "${web_packages[*]}" ;;
        fuzz) echo "${fuzz_packages[*]}" ;;
        *)
            echo "setup: no package group '$1' (build, native-tests, editor, web, fuzz)" >&2
            return 1
            ;;
    esac
}

node_usable() {
    local major
    major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null)" || return 1
    [ "$major" -ge "$node_major_min" ] 2>/dev/null
}

is_missing() {
    case "$1" in
        nodejs) ! node_usable ;;
        # A Node.js too old is replaced by Debian's, whose npm is a package
        # of its own.
        npm) ! command -v npm >/dev/null || ! node_usable ;;
        *) [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" != "install ok installed" ] ;;
    esac
}

install_missing_packages() {
    local missing=() p
    for p in "$@"; do
        if is_missing "$p" && [[ " ${missing[*]} " != *" $p "* ]]; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -gt 0 ] || return 0

    # --no-remove: never take anything away to make room, a Node.js from
    # elsewhere (whose package conflicts with Debian's npm) included.
    local install=(env DEBIAN_FRONTEND=noninteractive sh -c
        'apt-get -qq -o DPkg::Lock::Timeout=600 update &&
         apt-get -qq -o DPkg::Lock::Timeout=600 install -y --no-install-recommends --no-remove "$@" >/dev/null'
        apt-install "${missing[@]}")
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    if [ "$(id -u)" -eq 0 ]; then
        "${install[@]}"
    elif command -v sudo >/dev/null; then
        echo "setup: installing them with sudo apt-get (sudo may ask for your password)" >&2
        sudo "${install[@]}"
    else
        echo "setup: installing packages needs root; install sudo, or run as root:" >&2
        echo "    apt-get install --no-install-recommends ${missing[*]}" >&2
        return 1
    fi

    if [[ " ${missing[*]} " == *" nodejs "* ]] && ! node_usable; then
        echo "setup: Node.js $node_major_min or newer is needed; 'node' on PATH is" \
            "$(command -v node || echo missing) $(node --version 2>/dev/null || true)" >&2
        return 1
    fi
}

# The project's own changes to JUCE, each with its reason in its header. A
# changed or added patch unpacks the source afresh, into a tree of its own.
juce_patches=("$here"/juce-patches/*.patch)
juce_stamp() {
    { echo "$JUCE_VERSION"; cat "${juce_patches[@]}"; } | sha256sum | cut -d' ' -f1
}

# Keyed by content, so a tree is never changed under a build that uses it.
juce_tree() {
    local stamp
    stamp="$(juce_stamp)"
    echo "$cache/juce-$JUCE_VERSION-${stamp:0:12}"
}

fetch_juce() {
    local stamp tree
    stamp="$(juce_stamp)"
    tree="$(juce_tree)"
    if [ -f "$tree/.tarnwick-version" ] && [ "$(cat "$tree/.tarnwick-version")" = "$stamp" ]; then
        echo "$tree"
        return
    fi
    echo "setup: fetching JUCE $JUCE_VERSION source" >&2
    # One download folder per tree: checkouts with other patches may set up at once.
    local download="$cache/download/juce-$JUCE_VERSION-${stamp:0:12}"
    rm -rf "$download" "$tree"
    # Checks every file against the sums pinned in the repository.
    "$here/debian-source.sh" juce "$JUCE_VERSION" "$download" >&2
    # dpkg-source applies Debian's patches (system zlib, libpng and libjpeg).
    # Its own check of the .dsc's signature would need Debian's developer
    # keyring; the pinned sums already cover the .dsc and every file it names.
    (cd "$download" && dpkg-source -q --no-check --no-copy -x ./*.dsc "$tree" >&2)
    local patch
    for patch in "${juce_patches[@]}"; do
        patch -d "$tree" -p1 --quiet --forward --fuzz=0 < "$patch" >&2
    done
    echo "$stamp" > "$tree/.tarnwick-version"
    rm -rf "$download"
    echo "$tree"
}

case "${1:-}" in
    --juce-dir)
        juce_tree
        exit 0
        ;;
    --packages)
        shift
        install_missing_packages "$@"
        exit 0
        ;;
    --for)
        shift
        packages=()
        for group in "$@"; do
            names="$(group_packages "$group")" || exit 2
            read -ra list <<< "$names"
            packages+=("${list[@]}")
        done
        install_missing_packages "${packages[@]}"
        exit 0
        ;;
    --tests)
        install_missing_packages "${build_packages[@]}" "${native_test_packages[@]}" \
            "${editor_packages[@]}" "${web_packages[@]}" "${fuzz_packages[@]}"
        ;;
    "")
        install_missing_packages "${build_packages[@]}"
        ;;
    *)
        echo "setup: unknown option '$1'" >&2
        exit 2
        ;;
esac

mkdir -p "$cache"
juce_dir="$(fetch_juce)"
echo "$juce_dir" > "$cache/juce-path"
echo "setup: JUCE at $juce_dir"
