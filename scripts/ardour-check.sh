#!/usr/bin/env bash
# Opens and closes the plug-in's editor in Ardour 7.3 (Debian 12's ardour) as a
# user does, on a virtual X server, and reports whether Ardour survived. Not
# part of CI: it installs Ardour, and drives its GUI by screen positions.
#
# Each run starts from a private home: Ardour's config shows its Dummy
# back end, looks for VST3 plug-ins only in the bundle's folder and starts the
# engine on "Uniform White Noise"; ardour-vst3-scanner scans the bundle, and
# ardour7-lua makes a session with one stereo track holding the plug-in, its
# monitoring set to input. Ardour then opens that session under openbox, the
# transport rolls (Space) and the mixer shows (Alt+M). A cycle double-clicks the
# plug-in's name in the track's strip, waits for its window, and a second later
# clicks openbox's close button on it (Ardour only hides the window), then
# waits for it to go and a second more.
#
# Usage: scripts/ardour-check.sh [--cycles N] [--runs R] [MODE] [BUNDLE_FOLDER]
#   --cycles N     open/close cycles per run (default 30)
#   --runs R       Ardour runs, each from a fresh home (default 3)
#   MODE, instead of cycles, each once the page is up (WebKit's page process runs):
#   --kill-helper  kill -9 the browser's helper process, close, open again, and
#                  report whether a new helper process runs and the page is drawn
#   --kill-helper-hidden
#                  close, kill -9 the helper while the editor is closed, open
#                  again, and report whether the page is drawn
#   --kill-page    kill -9 WebKit's page process with the editor shown, and
#                  report whether the page is drawn again, and after a close
#                  and an opening
#   --stop-helper  stop the helper (SIGSTOP), and report whether Ardour ends it,
#                  lives, and closes and reopens the editor, and whether the page
#                  is drawn then
#   BUNDLE_FOLDER  the folder holding Tarnwick.vst3 (default $TARNWICK_VST3_DIR,
#                  else ~/.vst3, where scripts/build.sh installs it)
# "Drawn" means the editor's area shows more than 50 colours (the dials alone
# have hundreds, the page's background or the editor's own a handful) and
# changes within a second, as the noise moves the needles.
# With TARNWICK_ARDOUR_SHOTS set to a folder, the editor's area as last seen by
# each of those reports is saved there as a PNG.
# Exit status: 0 when Ardour survived every run (and, in the kill modes, the
# page came back each time), 1 otherwise.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Inside the virtual X server and private D-Bus session: one run.
if [ "${1:-}" = "--inner" ]; then
    shift
    # xdotool ends on any X error, such as a window that closed under its search:
    # every step checks what it needs.
    set +e +o pipefail
    run="$1" mode="$2" cycles="$3"
    log="$run/ardour.log"
    session="$run/session"

    deadline_passed() { [ "$SECONDS" -ge "$1" ]; }

    # Waits until "$@" succeeds; false after $1 seconds.
    wait_for() {
        local limit=$((SECONDS + $1))
        shift
        until "$@" >/dev/null 2>&1; do
            deadline_passed "$limit" && return 1
            sleep 0.05
        done
    }

    openbox --sm-disable >"$run/openbox.log" 2>&1 &
    openbox_pid=$!
    wait_for 20 xprop -root _NET_SUPPORTING_WM_CHECK ||
        { echo "openbox did not start" >&2; exit 2; }

    ARDOUR_TRY_AUTOSTART_ENGINE=1 ardour -n -a "$session" >"$log" 2>&1 &
    ardour_pid=$!
    ardour_status=""

    ardour_alive() {
        [ -z "$ardour_status" ] || return 1
        if kill -0 "$ardour_pid" 2>/dev/null; then return 0; fi
        ardour_status=0
        wait "$ardour_pid" || ardour_status=$?
        return 1
    }

    finish() {
        if ardour_alive; then
            kill "$ardour_pid" 2>/dev/null || true
            wait_for 10 bash -c "! kill -0 $ardour_pid" || kill -9 "$ardour_pid" 2>/dev/null || true
            wait "$ardour_pid" 2>/dev/null || true
        fi
        kill "$openbox_pid" 2>/dev/null || true
        wait "$openbox_pid" 2>/dev/null || true
    }
    trap finish EXIT

    report_death() {
        echo "Ardour died at $1 (exit status $ardour_status)"
        grep -m1 -A6 "X Window System error" "$log" | sed 's/^/    /' || true
        exit 1
    }

    # The first visible window whose name matches; fails when there is none.
    visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 | grep .; }
    find_main_window() { main="$(visible "session - Ardour$")"; }
    if ! wait_for 90 find_main_window; then
        ardour_alive || report_death "start-up"
        echo "Ardour's main window did not appear" >&2
        exit 2
    fi
    # Ardour maps its windows again as the session finishes loading.
    sleep 2
    find_main_window || { echo "Ardour's main window went" >&2; exit 2; }

    xdotool windowactivate --sync "$main" key space
    xdotool windowactivate --sync "$main" key alt+m
    # The mixer is a tab of the main window, drawn at once.
    sleep 1

    # Places in the mixer's first strip, from the main window's corner as xdotool
    # gives it: the plug-in's name, first in the processor box, and the
    # monitoring's "In" button, which feeds the track's input to it.
    eval "$(xdotool getwindowgeometry --shell "$main")"
    plugin_x=$((X + 322)) plugin_y=$((Y + 187))
    xdotool mousemove $((X + 356)) $((Y + 300)) click 1

    editor_window() { visible "Tarnwick"; }
    open_editor() {
        # GTK takes the clicks as a double-click only after the pointer has arrived.
        xdotool mousemove "$plugin_x" "$plugin_y" sleep 0.3 click 1 sleep 0.05 click 1
        wait_for 20 editor_window
    }
    editor_closed() { ! editor_window; }
    # Openbox's close button: the last one at the right of the frame's title bar.
    close_editor() {
        local w top
        w="$(editor_window)"
        [ -n "$w" ] || return 1
        top="$(xprop -id "$w" _NET_FRAME_EXTENTS | awk -F', ' '{print $3}')"
        read -r x y width < <(xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$NF}
            /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} END{print x, y, w}')
        [ -n "$width" ] || return 1
        xdotool mousemove $((x + width - 8)) $((y - ${top:-20} / 2)) sleep 0.2 click 1
        wait_for 20 editor_closed
    }

    # The browser's helper processes that Ardour started (its command line names
    # JUCE's helper program).
    helpers() { pgrep -P "$ardour_pid" -f juce_linux_subprocess | sort; }
    page_processes() { pgrep -P "$(helpers | paste -sd,)" -f WebKitWebProcess; }
    # The plug-in's own window inside Ardour's, by its size, and whether it shows
    # a drawn page.
    plugin_area() {
        local w
        w="$(editor_window)" || return 1
        xwininfo -children -id "$w" 2>/dev/null | awk '/ 560x360\+/ {print $1; exit}' | grep .
    }
    # A live page: many colours, and the noise moves the needles between two
    # looks a second apart. A frame left by a page that has gone stands still.
    page_drawn() {
        local area first second colours
        area="$(plugin_area)" || return 1
        first="$(xwd -silent -id "$area" 2>/dev/null | md5sum)"
        sleep 1
        second="$(xwd -silent -id "$area" 2>/dev/null | tee "$run/page.xwd" | md5sum)"
        colours="$(convert "xwd:$run/page.xwd" -format %k info: 2>/dev/null)"
        [ "${colours:-0}" -gt 50 ] && [ "$first" != "$second" ]
    }
    report_page() {
        if wait_for 30 page_drawn; then
            echo "the page is drawn $1"
        else
            echo "the page is not drawn $1"
            page_status=1
        fi
        # What was seen last, to look at.
        if [ -n "${TARNWICK_ARDOUR_SHOTS:-}" ]; then
            mkdir -p "$TARNWICK_ARDOUR_SHOTS"
            convert "xwd:$run/page.xwd" "$TARNWICK_ARDOUR_SHOTS/$(basename "$run")-${1// /-}.png" 2>/dev/null || true
        fi
    }
    page_status=0

    if [ "$mode" = "cycles" ]; then
        for ((cycle = 1; cycle <= cycles; cycle++)); do
            open_editor || { ardour_alive || report_death "opening $cycle";
                             echo "the editor did not open at cycle $cycle" >&2; exit 2; }
            sleep 1
            ardour_alive || report_death "cycle $cycle, editor open"
            close_editor || { ardour_alive || report_death "closing $cycle";
                              echo "the editor did not close at cycle $cycle" >&2; exit 2; }
            sleep 1
            ardour_alive || report_death "cycle $cycle, after closing"
        done
        echo "Ardour survived $cycles cycles"
        exit 0
    fi

    # --kill-helper and --stop-helper
    open_editor || { echo "the editor did not open" >&2; exit 2; }
    wait_for 20 bash -c "pgrep -P $ardour_pid -f juce_linux_subprocess" || { echo "no helper process started" >&2; exit 2; }
    killed="$(helpers)"
    # As a user meets it: the page is up (WebKit's page process runs) when the
    # helper dies. One that dies before its window is not started again.
    wait_for 30 bash -c "pgrep -P '$(echo $killed | tr ' ' ,)' -f WebKitWebProcess" || { echo "the page did not start" >&2; exit 2; }

    if [ "$mode" = "stop-helper" ]; then
        # A helper that reads nothing more: the meter's events fill its pipe,
        # and Ardour must end it rather than wait on it.
        kill -STOP $killed
        stopped=$SECONDS
        wait_for 30 bash -c "! kill -0 $killed 2>/dev/null" || { echo "the stopped helper was not ended within 30 s" >&2; kill -9 $killed; exit 1; }
        echo "the stopped helper was ended after about $((SECONDS - stopped)) s"
        ardour_alive || report_death "the helper's stall"
        start=$(date +%s%N)
        close_editor || { echo "the editor did not close" >&2; exit 2; }
        echo "closing took $(( ($(date +%s%N) - start) / 1000000 )) ms, from the click to the window gone"
        sleep 1
        open_editor || { echo "the editor did not open again" >&2; exit 2; }
        ardour_alive || report_death "reopening"
        echo "Ardour survived the helper's stall"
        report_page "after the stall and reopening"
        exit "$page_status"
    fi

    if [ "$mode" = "kill-page" ]; then
        # WebKit may run more than one; the page's is among them.
        kill -9 $(page_processes)
        ardour_alive || report_death "the page process's kill"
        report_page "after its process was killed"
        close_editor || { echo "the editor did not close" >&2; exit 2; }
        sleep 1
        open_editor || { echo "the editor did not open again" >&2; exit 2; }
        report_page "after closing and opening"
        ardour_alive || report_death "reopening"
        exit "$page_status"
    fi
    if [ "$mode" = "kill-helper-hidden" ]; then
        close_editor || { echo "the editor did not close" >&2; exit 2; }
        kill -9 $killed
        wait_for 20 bash -c "pgrep -P $ardour_pid -f juce_linux_subprocess | grep -vx '$killed'" ||
            { echo "no new helper started while the editor was closed" >&2; exit 1; }
        echo "a new helper runs while the editor is closed ($(helpers | tr '\n' ' '))"
        ardour_alive || report_death "the helper's kill"
        wait_for 30 page_processes || true
        sleep 1
        open_editor || { echo "the editor did not open again" >&2; exit 2; }
        report_page "after opening"
        ardour_alive || report_death "reopening"
        exit "$page_status"
    fi
    kill -9 $killed
    wait_for 10 bash -c "! pgrep -P $ardour_pid -f juce_linux_subprocess" || true
    sleep 1
    ardour_alive || report_death "the helper's kill"
    close_editor || { echo "the editor did not close" >&2; exit 2; }
    sleep 1
    open_editor || { echo "the editor did not open again" >&2; exit 2; }
    if wait_for 20 bash -c "pgrep -P $ardour_pid -f juce_linux_subprocess"; then
        echo "Ardour survived the helper's kill; a new helper runs after reopening ($(helpers | tr '\n' ' '))"
        status=0
    else
        echo "Ardour survived the helper's kill; no new helper runs after reopening"
        status=1
    fi
    report_page "after reopening"
    ardour_alive || report_death "reopening"
    [ "$page_status" -eq 0 ] || status=1
    exit "$status"
fi

cycles=30 runs=3 mode=cycles bundle_dir="${TARNWICK_VST3_DIR:-$HOME/.vst3}"
while [ $# -gt 0 ]; do
    case "$1" in
        --cycles) cycles="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --kill-helper|--kill-helper-hidden|--kill-page|--stop-helper) mode="${1#--}"; shift ;;
        -*) echo "usage: $0 [--cycles N] [--runs R] [--kill-helper|--kill-helper-hidden|--kill-page|--stop-helper] [BUNDLE_FOLDER]" >&2; exit 2 ;;
        *) bundle_dir="$1"; shift ;;
    esac
done
bundle_dir="$(cd "$bundle_dir" && pwd)"
bundle="$bundle_dir/Tarnwick.vst3"
[ -d "$bundle" ] || { echo "ardour-check: no Tarnwick.vst3 in $bundle_dir; run scripts/build.sh" >&2; exit 2; }

bash "$root/scripts/setup.sh" --packages ardour xvfb xdotool openbox x11-utils x11-apps imagemagick dbus

failed=0
for ((r = 1; r <= runs; r++)); do
    run="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-ardour.XXXXXX")"
    home="$run/home"
    mkdir -p "$home" "$run"/{config/ardour7,cache,data,runtime,tmp}
    chmod 700 "$run/runtime"
    # An empty .a7 skips the first-start wizard.
    : >"$run/config/ardour7/.a7"
    cat >"$run/config/ardour7/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="plugin-path-vst3" value="$bundle_dir"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Uniform White Noise" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
    cat >"$run/session.lua" <<EOF
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no Dummy back end")
backend:set_device_name("Uniform White Noise")
assert(create_session("$run/session", "session", 48000), "no session")
local tracks = Session:new_audio_track(2, 2, nil, 1, "Noise", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
for track in tracks:iter() do
    local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Tarnwick", ARDOUR.PluginType.VST3, "")
    assert(not plugin:isnil(), "Ardour found no Tarnwick")
    assert(track:to_route():add_processor_by_index(plugin, 0, nil, true) == 0, "plug-in not added")
    track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
end
Session:save_state("", false, false, false, false, false)
close_session()
EOF
    private=(env HOME="$home" XDG_CONFIG_HOME="$run/config" XDG_CACHE_HOME="$run/cache"
        XDG_DATA_HOME="$run/data" XDG_RUNTIME_DIR="$run/runtime" TMPDIR="$run/tmp")
    "${private[@]}" LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$bundle" \
        >"$run/scan.log" 2>&1 || { echo "ardour-check: the scan failed, see $run/scan.log" >&2; exit 2; }
    # ardour7-lua now and then aborts on its way out, after saving the session.
    "${private[@]}" ardour7-lua "$run/session.lua" >"$run/session.log" 2>&1 || true
    grep -q Tarnwick "$run/session/session.ardour" 2>/dev/null ||
        { echo "ardour-check: no session, see $run/session.log" >&2; exit 2; }

    echo "run $r:"
    status=0
    "${private[@]}" xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
        dbus-run-session -- bash "$0" --inner "$run" "$mode" "$cycles" || status=$?
    # What the browser's helper processes left: GLib's criticals in Ardour's
    # output, and copies of JUCE's helper program in the run's temporary folder.
    echo "    helper criticals: $(grep -c "juce_linux_subprocess.*CRITICAL" "$run/ardour.log" || true);" \
        "helper program copies left: $(find "$run/tmp" -maxdepth 1 -name 'temp_*_juce_linux_subprocess' | wc -l)"
    if [ "$status" -eq 0 ]; then
        rm -rf "$run"
    else
        failed=1
        echo "    (Ardour's output and the run's files are in $run)"
    fi
done
exit "$failed"
