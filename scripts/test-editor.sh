#!/usr/bin/env bash
# The editor's tests with its real browser, on a virtual X server, from a
# fresh machine: installs what they need, then runs the ctest label "gui".
#
# The browser and the session bus it asks for may start processes of their
# own, and WebKitGTK writes into the user's XDG folders. So the tests run under
# a private D-Bus session, with XDG folders and TMPDIR in a fresh folder; every
# process started here carries a marker in its environment, and any still
# running afterwards is reported, killed, and fails the run.
# Usage: scripts/test-editor.sh [extra ctest arguments]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNWICK_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh" --packages xvfb xauth dbus-daemon locales-all

run="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-editor-tests.XXXXXX")"
mkdir -p "$run"/{data,cache,config,runtime,tmp}
chmod 700 "$run/runtime"
marker="TARNWICK_EDITOR_TEST_RUN=$run"

status=0
env "$marker" XDG_DATA_HOME="$run/data" XDG_CACHE_HOME="$run/cache" \
    XDG_CONFIG_HOME="$run/config" XDG_RUNTIME_DIR="$run/runtime" TMPDIR="$run/tmp" \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    dbus-run-session -- \
    ctest --test-dir "$build" -L gui --output-on-failure "$@" || status=$?

# Anything that inherited the marker and is still alive outlived the tests.
survivors=()
for environ in /proc/[0-9]*/environ; do
    pid="${environ#/proc/}"
    pid="${pid%/environ}"
    [ "$pid" = "$$" ] && continue
    if { tr '\0' '\n' < "$environ"; } 2>/dev/null | grep -qxF "$marker"; then
        survivors+=("$pid")
    fi
done
if [ ${#survivors[@]} -gt 0 ]; then
    echo "test-editor: processes outlived the tests:" >&2
    ps -o pid,args -p "$(IFS=,; echo "${survivors[*]}")" >&2 || true
    kill -9 "${survivors[@]}" 2>/dev/null || true
    status=1
fi

rm -rf "$run"
exit "$status"
