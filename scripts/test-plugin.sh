#!/usr/bin/env bash
# The plug-in's test stages beyond ctest: Steinberg's VST3 validator on the
# installed bundle, then a bounded libFuzzer run on restoring saved state.
# Expects the bundle built and installed (scripts/build.sh does both).
# TARNWICK_FUZZ_SECONDS sets the fuzzing time (default 60).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

echo "== VST3 validator on the installed bundle"
bash "$root/scripts/vst3-validator.sh"

echo "== saved-state fuzzing"
bash "$root/scripts/fuzz-state.sh" "${TARNWICK_FUZZ_SECONDS:-60}"
