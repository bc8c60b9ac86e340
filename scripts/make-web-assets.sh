#!/usr/bin/env bash
# Generates the editor page's build-time assets, none of which are committed:
#   web/fonts/barlow{500,600,700}.woff2  Barlow Semi Condensed, Latin, from the
#                                        pinned npm package (see package.json)
#   web/fonts/inter.woff2                Debian's variable Inter, cut to Latin plus
#                                        "Δ" and "∞", tabular digits by default
#   web/js/juce/index.js,                JUCE's page-side scripts, copied unchanged
#   web/js/juce/check_native_interop.js  from the JUCE tree that setup.sh unpacks
# Safe to re-run; every output is rewritten from its pinned source.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
inter_src=/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf

# The build's packages include Node.js, npm and the font tools.
bash "$root/scripts/setup.sh" >/dev/null

juce="$(bash "$root/scripts/setup.sh" --juce-dir)"
juce_js="$juce/modules/juce_gui_extra/native/javascript"
for f in index.js check_native_interop.js; do
    [ -f "$juce_js/$f" ] || { echo "make-web-assets: $juce_js/$f missing" >&2; exit 1; }
done

cd "$root"
if [ ! -d node_modules/@fontsource/barlow-semi-condensed ]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
barlow=node_modules/@fontsource/barlow-semi-condensed/files

mkdir -p web/fonts web/js/juce
for w in 500 600 700; do
    cp "$barlow/barlow-semi-condensed-latin-$w-normal.woff2" "web/fonts/barlow$w.woff2"
done
# Debian's python modules are under the system interpreter, not whatever
# python3 comes first on PATH.
/usr/bin/python3 scripts/make-inter-font.py "$inter_src" web/fonts/inter.woff2
cp "$juce_js/index.js" "$juce_js/check_native_interop.js" web/js/juce/

echo "make-web-assets: done"
wc -c web/fonts/*.woff2 web/js/juce/*.js
