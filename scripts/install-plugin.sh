#!/usr/bin/env bash
# Installs the built Tarnwick.vst3 bundle where Linux VST3 hosts look for
# per-user plug-ins, replacing any earlier copy, and prints where it went.
# Usage: scripts/install-plugin.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${TARNWICK_BUILD_DIR:-$root/build}}"

bundle="$build/plugin/Tarnwick_artefacts/Release/VST3/Tarnwick.vst3"
if [ ! -f "$bundle/Contents/x86_64-linux/Tarnwick.so" ]; then
    echo "install-plugin: no built bundle at $bundle; build target Tarnwick_VST3 first" >&2
    exit 1
fi

dest_dir="${TARNWICK_VST3_DIR:-$HOME/.vst3}"
mkdir -p "$dest_dir"
# Copy beside the target and swap it in, so a host scanning meanwhile never
# sees a half-written bundle.
staging="$(mktemp -d "$dest_dir/.Tarnwick.vst3.XXXXXX")"
chmod 755 "$staging"
cp -R "$bundle/." "$staging/"
rm -rf "$dest_dir/Tarnwick.vst3"
mv "$staging" "$dest_dir/Tarnwick.vst3"
echo "Installed Tarnwick.vst3 to $dest_dir/Tarnwick.vst3"
