#!/usr/bin/env bash
# vst3-validator.sh builds the validator without the SDK's self-test (which can
# wait for good) and runs it on the bundle with no display to reach. A small
# stand-in SDK, built with the real cmake and ninja, does what the real one's
# build does: it runs the validator with -selftest after building it unless
# SMTG_RUN_VST_VALIDATOR is off. Its validator records each run and prints a
# result as the real one does.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/scripts/source-sums" "$tmp/state" "$tmp/sdk"
cp "$repo/scripts/vst3-validator.sh" "$tmp/scripts/"
printf '#!/bin/bash\n' > "$tmp/scripts/setup.sh"

# The SDK's tarballs: the top level and its components, each in a folder.
sdk="$tmp/sdk"
mkdir -p "$sdk/top/v" "$sdk/public-sdk/v/samples/vst-hosting/validator" \
    "$sdk/public-sdk/v/samples/vst-hosting/editorhost"
for c in base cmake pluginterfaces vstgui4; do mkdir -p "$sdk/$c/v"; done
cat > "$sdk/top/v/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(stand-in-vst3sdk NONE)
option(SMTG_RUN_VST_VALIDATOR "Run VST validator on VST3 Plug-ins" ON)
add_subdirectory(public.sdk/samples/vst-hosting/validator)
EOF
cat > "$sdk/public-sdk/v/samples/vst-hosting/validator/CMakeLists.txt" <<'EOF'
set(validator "${CMAKE_BINARY_DIR}/bin/Release/validator")
add_custom_command(OUTPUT "${validator}"
    COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_SOURCE_DIR}/validator" "${validator}")
add_custom_target(validator DEPENDS "${validator}")
if(SMTG_RUN_VST_VALIDATOR)
    add_custom_command(TARGET validator POST_BUILD COMMAND "${validator}" "-selftest")
endif()
EOF
cat > "$sdk/public-sdk/v/samples/vst-hosting/validator/validator" <<EOF
#!/bin/bash
echo "\$* DISPLAY=\${DISPLAY-unset}" >> "$tmp/state/runs"
[ "\$1" = -selftest ] && exit 0
printf '%s\n' "[Scan Programs]" "ERROR: Programlist 000->Program 000: has no name!!!" \
    "[XXXXXXX Failed]" "Result: 40 tests passed, 1 tests failed"
EOF
chmod +x "$sdk/public-sdk/v/samples/vst-hosting/validator/validator"

version="$(sed -n 's/^VST3SDK_VERSION="\(.*\)"$/\1/p' "$repo/scripts/vst3-validator.sh")"
upstream="${version%-*}"
tar -czf "$sdk/vst3sdk_$upstream.orig.tar.gz" -C "$sdk/top" v
for c in base cmake pluginterfaces public-sdk vstgui4; do
    tar -czf "$sdk/vst3sdk_$upstream.orig-$c.tar.gz" -C "$sdk/$c" v
done
cat > "$tmp/scripts/debian-source.sh" <<EOF
#!/bin/bash
mkdir -p "\$3" && cp "$sdk"/*.tar.gz "\$3/"
EOF

bundle="$tmp/Tarnwick.vst3"
mkdir -p "$bundle/Contents/x86_64-linux"
touch "$bundle/Contents/x86_64-linux/Tarnwick.so"

status=0
# A display that another program's server could answer, as a desktop has.
DISPLAY=:0 TARNWICK_CACHE="$tmp/cache" bash "$tmp/scripts/vst3-validator.sh" "$bundle" \
    > "$tmp/out" 2>&1 || status=$?

problems=()
[ "$status" -eq 0 ] || problems+=("exit status $status")
! grep -q -- '-selftest' "$tmp/state/runs" 2>/dev/null || problems+=("the build ran the self-test")
grep -qx -- "-e $bundle DISPLAY=none" "$tmp/state/runs" 2>/dev/null ||
    problems+=("the validator's run on the bundle was not given DISPLAY=none")
if [ ${#problems[@]} -eq 0 ]; then
    echo "ok - the validator is built without its self-test and runs with no display"
    exit 0
fi
echo "not ok - the validator is built without its self-test and runs with no display"
printf '    %s\n' "${problems[@]}"
sed 's/^/    runs | /' "$tmp/state/runs" 2>/dev/null || true
sed 's/^/    | /' "$tmp/out"
exit 1
