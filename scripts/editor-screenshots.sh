#!/usr/bin/env bash
# Screenshots of the real editor: runs, in the set-up of scripts/editor-env.sh,
# the gui tests that photograph the X display (the editor loaded from the
# built Tarnwick.vst3 by a host, and the in-process editor with its drawer
# open), then prints where the pictures are. Build first (scripts/build.sh).
# Usage: scripts/editor-screenshots.sh [extra ctest arguments]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNWICK_BUILD_DIR:-$root/build}"
shots="$build/editor-screenshots"
source "$root/scripts/editor-env.sh"

editor_env_setup
rm -rf "$shots"
status=0
run_in_editor_env ctest --test-dir "$build" -L gui --output-on-failure \
    -R '^ModuleHost\.|^EditorTest\.DrawerButtonMakesTheWindow560HighAndBack$' "$@" || status=$?

echo "Screenshots of the editor in $shots:"
ls -1 "$shots" 2>/dev/null | sed 's/^/  /'
exit "$status"
