#!/usr/bin/env bash
# Configures and builds Tarnwick in build/ (all set-up included). With no
# arguments it builds everything and installs the plug-in; pass target names to
# build only those.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${TARNWICK_CACHE:-$HOME/.cache/tarnwick}"

bash "$root/scripts/setup.sh"
juce_dir="$(bash "$root/scripts/setup.sh" --juce-dir)"

# ccache hits across fresh clones only when paths are taken relative to the clone.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DIR="${CCACHE_DIR:-$cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

build="${TARNWICK_BUILD_DIR:-$root/build}"
# JUCE builds its resource tool at configure time; a new JUCE tree (a new
# pin or patch) leaves that build pointing at the old one.
juceaide_cache="$build/juce/tools/CMakeCache.txt"
if [ -f "$juceaide_cache" ] && ! grep -qF "CMAKE_HOME_DIRECTORY:INTERNAL=$juce_dir/" "$juceaide_cache"; then
    rm -rf "$build/juce"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTARNWICK_JUCE_DIR="$juce_dir" >/dev/null
cmake --build "$build" ${@:+--target "$@"}

if [ $# -eq 0 ] && [ -x "$root/scripts/install-plugin.sh" ]; then
    bash "$root/scripts/install-plugin.sh" "$build"
fi
