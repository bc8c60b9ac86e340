#!/usr/bin/env bash
# Runs every test of the project on a fresh Debian 12 machine (all set-up
# included): builds and installs the plug-in, runs the native unit and
# host-level tests, the editor with its real browser under Xvfb, Steinberg's
# VST3 validator and a bounded fuzzing run of the
# saved-state restore, the meter tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the page's browser tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

# Every package of every stage up front: one install step, so sudo asks once.
bash "$root/scripts/setup.sh" --tests
bash "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -LE gui

echo "== editor with its real browser, under Xvfb"
bash "$root/scripts/test-editor.sh"

echo "== plug-in: VST3 validator and saved-state fuzzing"
bash "$root/scripts/test-plugin.sh"

echo "== meter tests under ASan/UBSan"
cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_WITH_JUCE=OFF -DTARNWICK_SANITIZE=ON -DTARNWICK_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build-sanitize" --target meter_tests
ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"

echo "== editor page in headless Chromium"
bash "$root/scripts/test-web.sh"
