#!/usr/bin/env bash
# Runs Steinberg's VST3 validator (extensive mode) on the installed Tarnwick
# bundle. The validator is built once from Debian 13's vst3sdk source package
# and cached beside JUCE.
#
# The plug-in has exactly one program and that program has an empty name, so
# the validator's "Scan Programs" test reports that the program has no name.
# That one failure is expected; any other failure, or that one failing for
# another reason, fails this script.
#
# The SDK's build would run the validator's own self-test after linking it.
# One of its tests can wait for good (it waits for a notification that may
# already have come), so the build leaves it out, and the validator's run on
# the bundle has a time limit.
# Usage: scripts/vst3-validator.sh [BUNDLE]   (default ~/.vst3/Tarnwick.vst3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${TARNWICK_CACHE:-$HOME/.cache/tarnwick}"
bundle="${1:-${TARNWICK_VST3_DIR:-$HOME/.vst3}/Tarnwick.vst3}"

VST3SDK_VERSION="3.7.10.14+~4.13.3-4"
upstream="${VST3SDK_VERSION%-*}"
home="$cache/vst3-validator-$VST3SDK_VERSION"
validator="$home/validator"
# The extensive run takes seconds; this is only a bound on a hang.
run_limit=600

build_validator() {
    echo "vst3-validator: building the validator from vst3sdk $VST3SDK_VERSION" >&2
    bash "$root/scripts/setup.sh" --packages build-essential cmake ninja-build
    local work="$cache/download/vst3sdk-$VST3SDK_VERSION"
    rm -rf "$work" "$home"
    mkdir -p "$work"
    # Only the upstream tarballs are pinned and used; the Debian packaging
    # files may be gone from the archive while the tarballs are still offered.
    bash "$root/scripts/debian-source.sh" vst3sdk "$VST3SDK_VERSION" "$work/dl" >&2
    local components=(base cmake pluginterfaces public-sdk vstgui4)

    local src="$work/src"
    mkdir -p "$src"
    tar -xzf "$work/dl/vst3sdk_$upstream.orig.tar.gz" -C "$src" --strip-components=1
    local c
    for c in "${components[@]}"; do
        mkdir -p "$src/$c"
        tar -xzf "$work/dl/vst3sdk_$upstream.orig-$c.tar.gz" -C "$src/$c" --strip-components=1
    done
    ln -sfn public-sdk "$src/public.sdk"
    # The SDK configures every hosting sample; the others need GUI toolkits
    # this project does not install, and only the validator is built.
    for c in "$src"/public-sdk/samples/vst-hosting/*/; do
        [ "$(basename "$c")" = validator ] || rm -rf "$c"
    done

    cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF \
        -DSMTG_RUN_VST_VALIDATOR=OFF >/dev/null
    # Another SDK version could name that switch differently.
    if grep -q -- '-selftest' "$work/build/build.ninja"; then
        echo "vst3-validator: the SDK's build still runs the validator's self-test" >&2
        return 1
    fi
    cmake --build "$work/build" --target validator >/dev/null
    mkdir -p "$home"
    cp "$work/build/bin/Release/validator" "$validator"
    echo "$VST3SDK_VERSION" > "$home/.tarnwick-version"
    rm -rf "$work"
}

if [ ! -x "$validator" ] || [ "$(cat "$home/.tarnwick-version" 2>/dev/null)" != "$VST3SDK_VERSION" ]; then
    build_validator
fi

if [ ! -f "$bundle/Contents/x86_64-linux/Tarnwick.so" ]; then
    echo "vst3-validator: no bundle at $bundle; run scripts/build.sh (or scripts/install-plugin.sh)" >&2
    exit 1
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
# The module opens DISPLAY, or ":0" without one, as soon as an instance is
# made; another program's X server there could end the run. It needs none.
DISPLAY=none timeout --kill-after=10 "$run_limit" "$validator" -e "$bundle" >"$log" 2>&1 || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    tail -n 20 "$log" >&2
    echo "vst3-validator: the validator did not finish within $run_limit s" >&2
    exit 1
fi

# Every test prints "[Name]" first and "[Succeeded]" or "[XXXXXXX Failed]" last.
failed="$(awk '/^\[XXXXXXX Failed\]$/ { print test; next } /^\[[^]]+\]$/ && !/^\[Succeeded\]$/ { test = $0 }' "$log")"
errors="$(grep '^ERROR:' "$log" || true)"
result="$(grep '^Result:' "$log" | tail -n 1 || true)"

expected_failed="[Scan Programs]"
expected_errors="ERROR: Programlist 000->Program 000: has no name!!!"

if [ "$failed" = "$expected_failed" ] && [ "$errors" = "$expected_errors" ] &&
    [[ "$result" =~ ^Result:\ [1-9][0-9]*\ tests\ passed,\ 1\ tests\ failed$ ]]; then
    echo "vst3-validator: $result; the one failure is the expected unnamed program"
    exit 0
fi

cat "$log" >&2
echo "vst3-validator: unexpected result (exit $status): ${result:-no result line}" >&2
echo "vst3-validator: failed tests: ${failed:-none}" >&2
exit 1
