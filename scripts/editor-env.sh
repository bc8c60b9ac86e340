# Sourced by the scripts that run the real editor: the set-up its browser
# needs on a machine without a desktop.
#
# The browser and the session bus it asks for may start processes of their
# own, and WebKitGTK writes into the user's XDG folders. So the command runs on
# a virtual X server, under a private D-Bus session, with XDG folders and
# TMPDIR in a fresh folder; every process started here carries a marker in its
# environment, and any still running afterwards is reported, killed, and fails
# the run.

# Installs what the editor needs to run without a desktop.
editor_env_setup() {
    bash "$root/scripts/setup.sh" --for editor
}

# Runs "$@" in that set-up; returns its status, or 1 when processes outlived it.
run_in_editor_env() {
    local run marker status=0
    run="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-editor-tests.XXXXXX")"
    mkdir -p "$run"/{data,cache,config,runtime,tmp}
    chmod 700 "$run/runtime"
    marker="TARNWICK_EDITOR_TEST_RUN=$run"

    env "$marker" XDG_DATA_HOME="$run/data" XDG_CACHE_HOME="$run/cache" \
        XDG_CONFIG_HOME="$run/config" XDG_RUNTIME_DIR="$run/runtime" TMPDIR="$run/tmp" \
        xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        dbus-run-session -- "$@" || status=$?

    # Anything that inherited the marker and is still alive outlived the run.
    # Browser processes whose parent has just gone may still be on their way
    # out: they get up to 10 s to finish exiting.
    local survivors=() environ pid deadline=$((SECONDS + 10))
    while :; do
        survivors=()
        for environ in /proc/[0-9]*/environ; do
            pid="${environ#/proc/}"
            pid="${pid%/environ}"
            [ "$pid" = "$$" ] && continue
            if { tr '\0' '\n' < "$environ"; } 2>/dev/null | grep -qxF "$marker"; then
                survivors+=("$pid")
            fi
        done
        [ ${#survivors[@]} -eq 0 ] || [ "$SECONDS" -ge "$deadline" ] && break
        sleep 0.2
    done
    if [ ${#survivors[@]} -gt 0 ]; then
        echo "editor: processes outlived the run:" >&2
        ps -o pid,args -p "$(IFS=,; echo "${survivors[*]}")" >&2 || true
        kill -9 "${survivors[@]}" 2>/dev/null || true
        status=1
    fi

    rm -rf "$run"
    return "$status"
}
