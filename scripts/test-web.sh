#!/usr/bin/env bash
# Browser tests of the editor page, from a fresh machine: Debian's Chromium
# and font tools, the npm packages of package-lock.json, the generated fonts
# and JUCE scripts, then Node's test runner over tests/web.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh --for web
npm ci --no-audit --no-fund --loglevel=error
bash scripts/make-web-assets.sh
# The native reference that the file analysis's tests compare with.
tool="${TARNWICK_BUILD_DIR:-$root/build}/tests/kweight_reference"
[ -x "$tool" ] || bash scripts/build.sh kweight_reference

node --test tests/web/
