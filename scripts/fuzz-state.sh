#!/usr/bin/env bash
# Builds the libFuzzer target for restoring saved state with clang (address and
# undefined-behaviour sanitizers on) and runs it for a bounded time from the
# seed corpus in tests/plugin/fuzz-corpus. Exits non-zero when the fuzzer finds
# a crash, a leak or a broken invariant; the input is left in the build tree.
# Usage: scripts/fuzz-state.sh [SECONDS]   (default 60)
# The random seed is fixed (TARNWICK_FUZZ_SEED, default 1) so that a test run
# explores the same way every time; set another seed for exploratory runs.
# Seeds longer than -max_len are cut here; plugin_tests runs every seed whole
# through the same checks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${TARNWICK_CACHE:-$HOME/.cache/tarnwick}"
seconds="${1:-60}"
seed="${TARNWICK_FUZZ_SEED:-1}"

bash "$root/scripts/setup.sh" >/dev/null
bash "$root/scripts/setup.sh" --for fuzz
juce_dir="$(bash "$root/scripts/setup.sh" --juce-dir)"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DIR="${CCACHE_DIR:-$cache/ccache}"
build="${TARNWICK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
# Coverage instrumentation everywhere, JUCE's XML parser included: that is
# where hostile state goes. -O1 keeps the sanitized JUCE build short.
# JUCE builds its resource tool at configure time; a new JUCE tree (a new
# pin or patch) leaves that build pointing at the old one.
juceaide_cache="$build/juce/tools/CMakeCache.txt"
if [ -f "$juceaide_cache" ] && ! grep -qF "CMAKE_HOME_DIRECTORY:INTERNAL=$juce_dir/" "$juceaide_cache"; then
    rm -rf "$build/juce"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DTARNWICK_SANITIZE=ON -DTARNWICK_FUZZ=ON -DTARNWICK_BENCHMARKS=OFF \
    -DTARNWICK_JUCE_DIR="$juce_dir" >/dev/null
cmake --build "$build" --target state_fuzzer

# The seeds stay untouched; what the fuzzer learns goes into the build tree.
corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
# The module opens DISPLAY, or ":0" without one, as soon as an instance is
# made: another program's X server there could end the run when it goes
# away. The fuzzer needs no display, and "none" names none.
export DISPLAY=none
# The fuzzer holds the plug-in's code and loads the built module, which holds
# its own copy, as a host that links the same code would: the same globals
# twice, each copy keeping to its own.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_odr_violation=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$build/tests/plugin/state_fuzzer" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "$root/tests/plugin/fuzz-corpus"
echo "fuzz-state: no failure in ${seconds} s"
