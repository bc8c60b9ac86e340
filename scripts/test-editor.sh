#!/usr/bin/env bash
# The editor's tests with its real browser, on a virtual X server, from a
# fresh machine: installs what they need, then runs the ctest label "gui" in
# the set-up of scripts/editor-env.sh (private X server and D-Bus session,
# fresh XDG folders, no process left behind).
# Usage: scripts/test-editor.sh [extra ctest arguments]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNWICK_BUILD_DIR:-$root/build}"
source "$root/scripts/editor-env.sh"

editor_env_setup
status=0
run_in_editor_env ctest --test-dir "$build" -L gui --output-on-failure "$@" || status=$?
exit "$status"
