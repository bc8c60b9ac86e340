#!/usr/bin/env bash
# Builds pluginval (a third-party plug-in validator, used here only as a host
# to test with) against an unpatched JUCE tree, as a host built on stock JUCE
# would be. Not part of CI; downloads nothing.
#
# Usage: scripts/pluginval-build.sh PLUGINVAL_SOURCE JUCE_TREE OUT_DIR
#   PLUGINVAL_SOURCE  pluginval's source at the release wanted, e.g. 1.0.3:
#                       git --git-dir=MIRROR archive v1.0.3 | tar -x -C SRC
#                     (its JUCE submodule may be missing or empty)
#   JUCE_TREE         stock JUCE with Debian's own patches only, e.g.
#                       scripts/debian-source.sh juce 8.0.6+ds-2 DL
#                       (cd DL && dpkg-source --no-check -x ./*.dsc JUCE_TREE)
#                     not the tree scripts/setup.sh makes, which holds this
#                     project's patches
#   OUT_DIR           gets a copy of the source and the build; the program is
#                     OUT_DIR/build/pluginval_artefacts/RelWithDebInfo/pluginval
#
# The copy's JUCE submodule is a link to JUCE_TREE. Debian's JUCE takes FLAC
# and Ogg Vorbis from the system and has no LADSPA header; the VST3 tests need
# none of them, so they are switched off rather than installed. pluginval
# 1.0.3 needs no other change to build on JUCE 8.0.6. Debug information is
# kept so that a crash's backtrace names functions and lines.
set -euo pipefail

if [ $# -ne 3 ]; then
    sed -n '6,16p' "$0" >&2
    exit 2
fi
src="$(cd "$1" && pwd)"
juce="$(cd "$2" && pwd)"
out="$3"

[ -f "$src/CMakeLists.txt" ] && [ -f "$src/Source/Main.cpp" ] ||
    { echo "pluginval-build: $src is not pluginval's source" >&2; exit 1; }
[ -f "$juce/CMakeLists.txt" ] && [ -d "$juce/modules/juce_core" ] ||
    { echo "pluginval-build: $juce is not a JUCE tree" >&2; exit 1; }
# scripts/setup.sh marks the trees it patches.
if [ -f "$juce/.tarnwick-version" ]; then
    echo "pluginval-build: $juce holds this project's patches; use stock JUCE" >&2
    exit 1
fi

mkdir -p "$out"
rm -rf "$out/src"
cp -a "$src" "$out/src"
rm -rf "$out/src/modules/juce"
ln -s "$juce" "$out/src/modules/juce"

cmake_file="$out/src/CMakeLists.txt"
grep -q 'JUCE_PLUGINHOST_LADSPA=1' "$cmake_file" ||
    { echo "pluginval-build: $cmake_file no longer sets JUCE_PLUGINHOST_LADSPA=1" >&2; exit 1; }
sed -i 's/JUCE_PLUGINHOST_LADSPA=1/JUCE_PLUGINHOST_LADSPA=0\n    JUCE_USE_FLAC=0\n    JUCE_USE_OGGVORBIS=0/' \
    "$cmake_file"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$out/src" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
cmake --build "$out/build" --parallel "${PLUGINVAL_BUILD_JOBS:-3}"
echo "$out/build/pluginval_artefacts/RelWithDebInfo/pluginval"
