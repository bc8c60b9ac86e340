#!/usr/bin/python3
"""Cuts Debian's variable Inter down to the page's needs and writes it as WOFF2.

The numeric display is drawn on a canvas, which cannot switch OpenType
features on, so the tabular figures have to be the font's default figures:
the digits' character map is pointed at the glyphs that the 'tnum' feature
would substitute. Output is byte-for-byte reproducible for one input file.

Usage: make-inter-font.py SOURCE.ttf OUTPUT.woff2
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

# Latin (the same ranges the page's Barlow files cover) plus the two symbols
# the display and the target row print: U+0394 "Δ" and U+221E "∞".
LATIN = [
    (0x0000, 0x00FF), (0x0131, 0x0131), (0x0152, 0x0153), (0x02BB, 0x02BC),
    (0x02C6, 0x02C6), (0x02DA, 0x02DA), (0x02DC, 0x02DC), (0x0304, 0x0304),
    (0x0308, 0x0308), (0x0329, 0x0329), (0x2000, 0x206F), (0x20AC, 0x20AC),
    (0x2122, 0x2122), (0x2191, 0x2191), (0x2193, 0x2193), (0x2212, 0x2212),
    (0x2215, 0x2215), (0xFEFF, 0xFEFF), (0xFFFD, 0xFFFD),
]
EXTRA = [0x0394, 0x221E]
DIGITS = [ord(c) for c in "0123456789"]


def tabular_digit_map(font):
    """Maps each digit's default glyph to its tabular form via the 'tnum' lookups."""
    gsub = font["GSUB"].table
    cmap = font.getBestCmap()
    wanted = {cmap[cp] for cp in DIGITS}
    found = {}
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag != "tnum":
            continue
        for index in record.Feature.LookupListIndex:
            lookup = gsub.LookupList.Lookup[index]
            for table in lookup.SubTable:
                if lookup.LookupType == 7:  # extension wrapper
                    table = table.ExtSubTable
                for src, dst in (getattr(table, "mapping", None) or {}).items():
                    if src in wanted:
                        found.setdefault(src, dst)
    if set(found) != wanted:
        sys.exit("make-inter-font: 'tnum' does not cover all ten digits")
    return found


def main(source, output):
    font = TTFont(source, recalcTimestamp=False)
    if "fvar" not in font or [a.axisTag for a in font["fvar"].axes] != ["wght"]:
        sys.exit("make-inter-font: expected a variable font with one 'wght' axis")
    tnum = tabular_digit_map(font)
    default = dict(font.getBestCmap())
    for table in font["cmap"].tables:
        if table.isUnicode():
            for cp in DIGITS:
                if cp in table.cmap:
                    table.cmap[cp] = tnum[default[cp]]

    widths = {font["hmtx"][g][0] for g in tnum.values()}
    if len(widths) != 1:
        sys.exit("make-inter-font: tabular digits differ in width")
    # Debian's Inter gives one tabular digit ("4") its own advance variation,
    # so at weight 600 it is 3 units narrower than the others and the display's
    # numbers would shift. All ten take the variation of the tabular "0".
    advances = font["HVAR"].table.AdvWidthMap
    if advances is None:
        sys.exit("make-inter-font: expected an HVAR advance-width map")
    zero = tnum[default[ord("0")]]
    for glyph in tnum.values():
        advances.mapping[glyph] = advances.mapping[zero]

    unicodes = [cp for lo, hi in LATIN for cp in range(lo, hi + 1)] + EXTRA
    options = subset.Options()
    options.flavor = "woff2"
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.drop_tables += ["DSIG"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=unicodes)
    subsetter.subset(font)
    font.flavor = "woff2"
    font.save(output, reorderTables=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
