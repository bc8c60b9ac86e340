#!/usr/bin/env bash
# Prints the real editor's figures (frames per second, tick cost, opening
# time, CPU per process, memory), in the set-up of scripts/editor-env.sh.
# Build first (scripts/build.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNWICK_BUILD_DIR:-$root/build}"
source "$root/scripts/editor-env.sh"

editor_env_setup
run_in_editor_env "$build/tests/editor/editor_tests" --measure
