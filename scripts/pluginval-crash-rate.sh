#!/usr/bin/env bash
# How often a host built on stock JUCE crashes with the plug-in: runs pluginval
# at strictness 10 on a bundle many times and counts the outcomes. Not part of
# CI; a crash here is rare, so only a rate over many runs says anything.
#
# Usage: scripts/pluginval-crash-rate.sh [--runs N] [--jobs J] [--timeout S] [--out DIR] [--no-gdb] PLUGINVAL BUNDLE
#   --runs N     runs in all (default 200)
#   --jobs J     runs at a time (default 2)
#   --timeout S  a run still going after S seconds is ended and counted as
#                timed out (default 300; a run takes about 15 s)
#   --out DIR    where the logs go (default ./pluginval-crash-rate-DATE)
#   --no-gdb     run pluginval itself, as a user would: gdb slows the starts
#                of threads and libraries, and so shifts the timing of a race
#   PLUGINVAL    the program, as scripts/pluginval-build.sh builds it
#   BUNDLE       the Tarnwick.vst3 bundle; copy it out of ~/.vst3 first when a
#                build may replace it during the runs
#
# Each run has the set-up of scripts/editor-env.sh: its own virtual X server,
# D-Bus session, XDG folders and TMPDIR. pluginval runs under gdb, which stops
# at the fatal signal before JUCE's crash handler can turn it into a SIGKILL,
# and prints the crashing thread's backtrace and then every thread's. DIR gets
# runs/N.log for every run, crashes/N.txt with gdb's report for each crash,
# and summary.txt: the count of each outcome, the crash rate with its 95 %
# (Wilson) interval, how many runs left processes behind, and the crashes
# grouped by their top frames. Without gdb a crash is known by the exit status
# or by pluginval's own report, whose handler does not name the signal and ends
# the process with SIGKILL; crashes/N.txt then holds the backtrace that the
# handler prints, with addresses that addr2line turns into lines, or the log's
# end when the handler itself faulted (a frame in a module already unloaded).
#
# A crash in the host's teardown is a race, likelier the busier the CPU: to
# compare two builds, run both the same way, e.g. each under `taskset -c N`,
# which puts every run on one CPU.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

runs=200
jobs=2
timeout=300
use_gdb=1
out="$PWD/pluginval-crash-rate-$(date -u +%Y%m%d-%H%M%S)"
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --timeout) timeout="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --no-gdb) use_gdb=0; shift ;;
        -*) sed -n '6,17p' "$0" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ $# -ne 2 ]; then
    sed -n '6,17p' "$0" >&2
    exit 2
fi
pluginval="$(realpath "$1")"
bundle="$(realpath "$2")"
[ -x "$pluginval" ] || { echo "pluginval-crash-rate: $pluginval is not a program" >&2; exit 1; }
[ -d "$bundle" ] || { echo "pluginval-crash-rate: $bundle is not a bundle" >&2; exit 1; }

source "$root/scripts/editor-env.sh"
editor_env_setup
bash "$root/scripts/setup.sh" --packages gdb

debugger=()
if [ "$use_gdb" = 1 ]; then
    debugger=(gdb -q -batch -nx -iex 'set debuginfod enabled off' -ex 'set pagination off'
              -ex 'set print thread-events off' -ex 'handle SIGPIPE nostop noprint pass'
              -ex run -ex bt -ex 'thread apply all bt' --args)
fi

mkdir -p "$out/runs" "$out/crashes"
{
    echo "pluginval: $pluginval"
    echo "bundle: $bundle"
    sha256sum "$bundle"/Contents/*/*.so
    echo "runs: $runs, $jobs at a time, timeout ${timeout} s, gdb $([ "$use_gdb" = 1 ] && echo on || echo off); started $(date -u '+%F %T') UTC"
} > "$out/setup.txt"

# gdb's first backtrace is the crashing thread's; its frames' source lines
# (file:line, or the library for a frame without debug information), not
# addresses or arguments, make a crash's signature. Frames inlined from the
# C++ library's headers say little and are left out.
crash_signature() {
    if grep -q '^\(Program\|Thread [0-9]* ".*"\) received signal' "$1"; then
        sed -n '/^\(Program\|Thread [0-9]* ".*"\) received signal/,/^$/p' "$1" | grep '^#' |
            grep -v ' at /usr/include/' |
            sed -E -e 's/.* at ([^ ]*\/)?([^ /]+:[0-9]+)$/\2/' -e 's/.* from ([^ ]*\/)?([^ /]+)$/\2/' \
                -e 's/^#[0-9]+ +(0x[0-9a-f]+ in )?([^ (]+).*/\2/'
    else
        # backtrace_symbols: "/path/module(symbol+offset) [address]",
        # innermost first; the frames before libc's signal trampoline are the
        # crash handler's own.
        sed -nE 's/^\/.*\/([^/(]+)\(([^)]*)\) \[.*/\1(\2)/p' "$1" |
            awk 'fault { print } /^libc\.so/ { fault = 1 }'
    fi | head -6 | paste -sd'<' -
}

one_run() {
    local n="$1" log="$out/runs/$1.log" status_file="$out/runs/$1.status" started=$SECONDS
    # timeout ends gdb, pluginval and what they started: they share its
    # process group.
    run_in_editor_env bash -c 'timeout -k 10 "$1" "${@:3}"; echo $? > "$2"' _ "$timeout" "$status_file" \
        "${debugger[@]}" "$pluginval" --strictness-level 10 --validate "$bundle" > "$log" 2>&1 || true
    echo "run $n: $(classify "$n"), $((SECONDS - started)) s"
}

# Writes runs/N.outcome (and crashes/N.txt) from the run's log and status.
classify() {
    local n="$1" log="$out/runs/$1.log" status_file="$out/runs/$1.status" outcome status signal code
    status="$(cat "$status_file" 2>/dev/null || echo none)"

    signal="$(sed -nE 's/^(Program|Thread [0-9]+ ".*") received signal (SIG[A-Z0-9]+).*/\2/p' "$log" | head -1)"
    # Without gdb a fault in the handler itself (a frame in a module already
    # unloaded) ends the process with the signal, and no report.
    if [ -z "$signal" ] && [ "$use_gdb" = 0 ] && [[ "$status" =~ ^[0-9]+$ ]] &&
        [ "$status" -gt 128 ] && [ "$status" -ne 137 ]; then
        signal="SIG$(kill -l "$((status - 128))")"
    fi
    code="$(sed -nE 's/^\[Inferior 1 \(process [0-9]+\) exited (normally|with code ([0-9]+))\]$/\1 \2/p' "$log" | tail -1)"
    if [ "$status" = 124 ] || { [ "$status" = 137 ] && [ "$use_gdb" = 1 ]; }; then
        outcome="timed out"
    elif [ -n "$signal" ]; then
        outcome="crashed with $signal"
        sed -n '/^\(Program\|Thread [0-9]* ".*"\) received signal/,$p' "$log" > "$out/crashes/$n.txt"
        [ -s "$out/crashes/$n.txt" ] || tail -n 20 "$log" > "$out/crashes/$n.txt"
    elif grep -q '^\*\*\* FAILED: VALIDATION CRASHED' "$log"; then
        outcome="crashed (signal not reported)"
        sed -n '/^\*\*\* FAILED: VALIDATION CRASHED/,$p' "$log" > "$out/crashes/$n.txt"
    elif [ "$use_gdb" = 0 ] && [ "$status" = 0 ]; then
        outcome="passed"
    elif [ "$use_gdb" = 0 ] && [ "$status" = 1 ]; then
        outcome="failed test"
    elif [ "$code" = "normally " ]; then
        outcome="passed"
    elif [ -n "$code" ]; then
        outcome="failed test"
    else
        outcome="unknown (see runs/$n.log)"
    fi
    echo "$outcome" > "$out/runs/$n.outcome"
    if grep -q '^editor: processes outlived the run' "$log"; then
        echo "left processes" > "$out/runs/$n.left"
    fi
    echo "$outcome"
}

for ((n = 1; n <= runs; n++)); do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    one_run "$n" &
done
wait

summary() {
    local total crashed
    total="$(cat "$out"/runs/*.outcome | wc -l)"
    crashed="$(cat "$out"/runs/*.outcome | grep -c '^crashed' || true)"
    echo "runs: $total (pluginval $pluginval, bundle $bundle)"
    sort "$out"/runs/*.outcome | uniq -c | sort -rn
    awk -v k="$crashed" -v n="$total" 'BEGIN {
        z = 1.959964; p = k / n; d = 1 + z * z / n
        c = (p + z * z / (2 * n)) / d; h = z * sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / d
        lo = c - h; if (lo < 0) lo = 0
        printf "crash rate: %d of %d = %.1f %% (95 %% interval %.1f-%.1f %%)\n", k, n, 100 * p, 100 * lo, 100 * (c + h)
    }'
    echo "runs that left processes behind: $(find "$out/runs" -name '*.left' | wc -l)"
    local crash signature
    if [ "$crashed" -gt 0 ]; then
        echo "crashes by their top frames (crashing thread, innermost first):"
        for crash in "$out"/crashes/*.txt; do
            signature="$(crash_signature "$crash")"
            echo "${signature:-(no backtrace)}"
        done | sort | uniq -c | sort -rn
    fi
}
summary | tee "$out/summary.txt"
