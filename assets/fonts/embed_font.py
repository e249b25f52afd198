#!/usr/bin/env python3
"""Prepares a JetBrains Mono file for embedding in the app.

The family is renamed to "JetBrainsMono" (the name the app's text asks for) and the
ligature features are removed, so "->" or "!=" always show as their separate characters.

usage: embed_font.py INPUT.ttf OUTPUT.ttf
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

FAMILY_FROM = "JetBrains Mono"
FAMILY_TO = "JetBrainsMono"
# Contextual alternates carry the coding ligatures in this font; the others are the standard ones.
LIGATURE_FEATURES = {"calt", "liga", "dlig", "clig"}
# Family, unique id, full name, typographic family, WWS family.
RENAMED_NAME_IDS = {1, 3, 4, 16, 21}


def main(source, target):
    # The source's own modification date stays in the font, so every build writes the same bytes.
    font = TTFont(source, recalcTimestamp=False)
    if "GSUB" in font:
        kept = sorted(
            {record.FeatureTag for record in font["GSUB"].table.FeatureList.FeatureRecord}
            - LIGATURE_FEATURES
        )
        options = subset.Options()
        options.layout_features = kept
        options.name_IDs = ["*"]
        options.name_languages = ["*"]
        options.name_legacy = True
        options.glyph_names = True
        options.notdef_outline = True
        options.hinting = True
        options.legacy_kern = True
        options.layout_closure = False
        subsetter = subset.Subsetter(options)
        subsetter.populate(unicodes=font.getBestCmap().keys())
        subsetter.subset(font)
    renamed = False
    for record in font["name"].names:
        if record.nameID in RENAMED_NAME_IDS:
            text = record.toUnicode()
            if FAMILY_FROM in text:
                record.string = text.replace(FAMILY_FROM, FAMILY_TO)
                renamed = True
    if not renamed:
        sys.exit(f"embed_font.py: no '{FAMILY_FROM}' family name in {source}")
    font.save(target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
